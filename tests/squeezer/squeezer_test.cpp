// squeezer_test.cpp - (being written)
