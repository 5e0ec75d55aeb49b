"""Smallest zelvar2 program: import the module and show its version."""
import zelvar2

print("zelvar2", zelvar2.__version__)
