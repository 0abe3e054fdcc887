// cleanup.h - TFinally, a clean-up block that always runs when its scope ends.
//
// The bootstrap's clean-up blocks run on the normal path and when an error
// passes through; several in one scope run last-made first.
#pragma once

#include <utility>

template <class F>
class TFinally {
  public:
    explicit TFinally(F f) : f_(std::move(f)) {}
    ~TFinally() { f_(); }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

  private:
    F f_;
};
