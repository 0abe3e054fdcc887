// squeezer.cpp - (being written)
