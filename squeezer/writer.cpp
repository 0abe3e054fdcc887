// writer.cpp - (being written)
