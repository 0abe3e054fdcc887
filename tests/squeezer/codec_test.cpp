// codec_test.cpp - (being written)
