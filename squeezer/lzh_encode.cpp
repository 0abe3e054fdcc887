// lzh_encode.cpp - (being written)
