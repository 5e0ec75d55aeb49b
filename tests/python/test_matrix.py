"""Matrix: element access, the buffer protocol (NumPy views without a copy) and refusals."""

import numpy as np
import pytest

from zelvar2 import Matrix


def test_a_new_matrix_holds_zeros():
    m = Matrix(2, 3)
    assert (m.rows(), m.cols()) == (2, 3)
    assert [m[i, j] for i in range(2) for j in range(3)] == [0.0] * 6


def test_elements_store_doubles_exactly():
    m = Matrix(2, 3)
    m[1, 2] = 0.1
    m[[0, 1]] = 7  # a list index and an integer value
    assert m[1, 2] == 0.1 and m[(0, 1)] == 7.0 and isinstance(m[0, 1], float)
    m[0, 0] = 2**53 + 1.0
    assert m[0, 0] == float(2**53 + 1)


@pytest.mark.parametrize("shape", [(2, 3), (0, 5)])
@pytest.mark.parametrize("at", [(2, 0), (0, 3), (-1, 0), (0, -1), (0, 5), (0, 0)])
def test_indexes_outside_the_shape_raise_index_error(shape, at):
    m = Matrix(*shape)
    inside = at[0] >= 0 and at[1] >= 0 and at[0] < shape[0] and at[1] < shape[1]
    if inside:
        m[at] = 1.0
        assert m[at] == 1.0
        return
    with pytest.raises(IndexError) as read:
        m[at]
    with pytest.raises(IndexError):
        m[at] = 1.0
    assert str(read.value) == ""


@pytest.mark.parametrize("index", [0, (0,), (0, 1, 2), "ab", (0.0, 1)])
def test_an_index_is_exactly_two_integers(index):
    m = Matrix(2, 3)
    with pytest.raises(TypeError):
        m[index]


def test_a_numpy_view_shares_the_memory():
    m = Matrix(2, 3)
    a = np.asarray(m)
    assert a.dtype == np.float64 and a.shape == (2, 3) and a.strides == (24, 8)
    assert not a.flags.owndata and a.flags.writeable
    a[0, 1] = 5.0
    assert m[0, 1] == 5.0
    m[1, 2] = -2.5
    assert a[1, 2] == -2.5
    assert memoryview(m).format == "d"


def test_a_matrix_is_filled_from_a_float32_buffer_through_its_strides():
    ones = Matrix(np.ones((2, 2), dtype=np.float32))
    assert [ones[i, j] for i in range(2) for j in range(2)] == [1.0] * 4

    src = np.arange(6, dtype=np.float32).reshape(2, 3)
    for view in (src.T, src[:, ::-2], src[::-1, 1:]):
        m = Matrix(view)
        assert (m.rows(), m.cols()) == view.shape
        assert np.array_equal(np.asarray(m), view.astype(np.float64))
    src[0, 0] = 9.0
    assert m[1, 0] == 1.0, "the matrix holds a copy of the buffer"


@pytest.mark.parametrize("array", [np.ones((2, 2)), np.ones(4, dtype=np.float32),
                                   np.ones((1, 2, 2), dtype=np.float32), np.ones((2, 2), dtype=np.int32)],
                         ids=["float64", "1-d", "3-d", "int32"])
def test_other_buffers_are_refused(array):
    with pytest.raises(RuntimeError, match="^Incompatible buffer format!$"):
        Matrix(array)


@pytest.mark.parametrize("shape,error", [
    ((-1, 2), ValueError),
    ((2, -1), ValueError),
    ((-(2**62), -4), ValueError),
    ((2**31, 2**30), MemoryError),   # 2^61 elements: more than the allocator can give
    ((2**62, 4), MemoryError),       # the element count overflows 64 bits
    ((2**32 + 1, 2**32 + 1), MemoryError),
])
def test_impossible_shapes_are_refused_before_allocating(shape, error):
    with pytest.raises(error):
        Matrix(*shape)
