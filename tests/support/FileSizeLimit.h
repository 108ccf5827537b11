#pragma once
// A failing disk for tests of file saves, even when they run as root.
#include <signal.h>
#include <sys/resource.h>

#include <functional>

// Lowers the size a file of this process may grow to and turns the signal
// such a write raises into a plain write error, for the life of the object.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, savedHandler_);
    }
    bool active() const { return active_; }

    // For a program the test starts (QProcess::setChildProcessModifier): the
    // limit in that program alone, with SIGXFSZ at its default, as a shell
    // leaves it, so that what the program does about the signal is tested.
    static std::function<void()> inChild(rlim_t bytes) {
        return [bytes] {
            rlimit lowered{};
            getrlimit(RLIMIT_FSIZE, &lowered);
            lowered.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &lowered);
            ::signal(SIGXFSZ, SIG_DFL);
        };
    }

  private:
    rlimit saved_{};
    sighandler_t savedHandler_ = SIG_DFL;
    bool active_ = false;
};
