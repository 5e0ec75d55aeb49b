import zelvar2


def test_version_text():
    assert zelvar2.__version__ == "2.2.3"
    assert isinstance(zelvar2.__version__, str)


def test_module_doc_lists_the_public_classes():
    assert zelvar2.__doc__.startswith("\n        .. currentmodule:: zelvar2\n")
    assert zelvar2.__doc__.endswith("ZvMarketMaker\n    ")
