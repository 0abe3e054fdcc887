// writer_test.cpp - (being written)
