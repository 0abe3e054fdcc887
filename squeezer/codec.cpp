// codec.cpp - (being written)
