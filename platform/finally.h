// finally.h - TFinally, a clean-up that runs when its scope ends, however it ends.
//
// For the one-off clean-ups that have no owning object of their own (freeing
// the objects a scan attached to a list, say): the action runs on the normal
// path and when an exception passes through; several in one scope run
// last-made first. The action must not throw.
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
