// rle.cpp - (being written)
