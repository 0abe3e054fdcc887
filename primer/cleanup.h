// cleanup.h - clean-up blocks: TFinally, and TCleanup on a chain that can run them early.
//
// The bootstrap's clean-up blocks run on the normal path and when an error
// passes through; several in one scope run last-made first. TFinally, the
// plain block, is the platform's (platform/finally.h), shared with the tools.
// When the session ends, the program ends inside the handler of that message,
// so the scopes never unwind: the blocks of the run hang on a TCleanupChain,
// which the handler runs at once, in the same order.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/finally.h"
#include "platform/sysutils.h"

// Deletes a file of the run, also one that carries the read-only mark that
// its member gave it (Windows deletes no read-only file); a failure is
// ignored.
inline void DeleteTempFile(const std::string& Path) {
    if (FileExists(Path)) {
        FileSetAttr(Path, 0);
        DeleteFile(Path);
    }
}

class TCleanup;

// The clean-up blocks whose scopes are alive, in the order they were made.
class TCleanupChain {
  public:
    TCleanupChain() = default;
    TCleanupChain(const TCleanupChain&) = delete;
    TCleanupChain& operator=(const TCleanupChain&) = delete;

    // Runs every block that has not run yet, last-made first.
    void RunAll();

  private:
    friend class TCleanup;
    std::vector<TCleanup*> blocks_;
};

// A clean-up block that runs its action once: when its scope ends, or
// earlier, by Run or by its chain's RunAll.
class TCleanup {
  public:
    TCleanup(TCleanupChain& Chain, std::function<void()> Action)
        : chain_(Chain), action_(std::move(Action)) {
        chain_.blocks_.push_back(this);
    }
    ~TCleanup() {
        Run();
        std::erase(chain_.blocks_, this);
    }
    TCleanup(const TCleanup&) = delete;
    TCleanup& operator=(const TCleanup&) = delete;

    void Run() {
        if (done_)
            return;
        done_ = true;
        action_();
    }

  private:
    TCleanupChain& chain_;
    std::function<void()> action_;
    bool done_ = false;
};

inline void TCleanupChain::RunAll() {
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block)
        (*block)->Run();
}
