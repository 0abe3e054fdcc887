// lzh_decode.cpp - (being written)
