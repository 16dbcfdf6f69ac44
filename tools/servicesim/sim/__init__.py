"""The demo service behind servicesim.py, one module for each of its sides."""
