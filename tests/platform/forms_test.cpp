// forms_test.cpp - the gauge, forms and the application's message loop.
#include "platform/forms.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

// Checks the gauge's arithmetic, then the forms and the message loop from the first shown form to
// the end of the session. In the loop tests a form posts itself a message on creation, Run shows
// the form and dispatches the message, and WndProc records it and calls the handler the test has
// set. What a form shows goes to standard output, which is captured and compared. The session
// tests run in child processes, since a signal is to kill them, and the parent then checks their
// standard error and the directory they leave behind.
TEST(Gauge, ProgressOutsideTheRangeIsIgnored) {
    TGauge gauge(nullptr);
    gauge.SetMaxValue(1000);
    struct Step {
        std::int32_t set;
        std::int32_t progress;  // afterwards
    } steps[] = {{500, 500}, {1001, 500}, {-1, 500}, {1000, 1000}, {0, 0}, {INT_MAX, 0}};
    // The steps build on one another: a refused value leaves the last accepted one. So 1001 and -1
    // both leave 500, while the ends of the range, 0 and 1000, are accepted.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.set);
        gauge.SetProgress(s.set);
        EXPECT_EQ(gauge.Progress(), s.progress);
    }
}

TEST(Gauge, ShowsTheWholeNumberPercentageOfTheRange) {
    struct Case {
        std::int32_t min, max, progress;
        std::int32_t percent;
    } cases[] = {
        {0, 100, 0, 0},
        {0, 100, 42, 42},
        {0, 3, 2, 66},
        {10, 20, 15, 50},
        {0, 0, 0, 0},
        {5, 5, 5, 0},
        {0, 209715200, 209715199, 99},
        {0, INT_MAX, INT_MAX, 100},
    };
    // The percentage is the distance from the minimum over the width of the range, rounded down: 2
    // of 0..3 gives 66, and 15 in 10..20 gives 50. An empty range gives 0 instead of dividing by
    // zero. For 209715199 the product with 100 is 20971519900, beyond 32 bits, so it needs wider
    // arithmetic.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.progress) + " of " + std::to_string(c.min) + ".." +
                     std::to_string(c.max));
        TGauge gauge(nullptr);
        // The limits are set before the progress, because SetProgress ignores a value outside the
        // range in force at the time.
        gauge.SetMaxValue(c.max);
        gauge.SetMinValue(c.min);
        gauge.SetProgress(c.progress);
        EXPECT_EQ(gauge.PercentDone(), c.percent);
        EXPECT_EQ(gauge.Text(), std::to_string(c.percent) + "%");
    }
}

TEST(Gauge, ARangeBelowItsMinimumShowsZeroAndKeepsProgress) {
    TGauge gauge(nullptr);
    gauge.SetMaxValue(-5);
    gauge.SetProgress(0);
    EXPECT_EQ(gauge.Progress(), 0);
    EXPECT_EQ(gauge.PercentDone(), 0);
    // Once the range is valid again the gauge works as before, with nothing left over from the
    // negative maximum.
    gauge.SetMaxValue(100);
    gauge.SetProgress(30);
    EXPECT_EQ(gauge.PercentDone(), 30);
    // Lowering the maximum clamps the progress from 30 to 20, whereas SetProgress ignores a value
    // that is too high.
    gauge.SetMaxValue(20);
    EXPECT_EQ(gauge.Progress(), 20) << "a lower maximum pulls the progress down";
}

namespace {

// Numbers from WM_USER up are left to the program, so this one does not collide with a system
// message.
constexpr win16::UINT WM_TEST = win16::WM_USER + 1;

// A form that posts itself a message when created and handles it as a test asks.
class TTestForm : public TForm {
  public:
    // The handler is attached in the constructor, so it is in place when OnCreate is raised. The
    // caption and the label are the two lines that the tests expect on standard output.
    explicit TTestForm(TComponent* AOwner) : TForm(AOwner) {
        Caption = "Test caption";
        auto* label = new TLabel(this);
        label->SetParent(this);
        label->Caption = "Test label";
        OnCreate = TNotifyEvent(this, &TTestForm::FormCreate);
    }
    // Posting only queues the message, so a test can still set on_test after CreateForm and before
    // the loop runs.
    void FormCreate(TObject*) { win16::PostMessage(Handle(), WM_TEST, 7, 9); }
    // The WParam of each test message in order of arrival; the tests tell their messages apart by
    // it.
    std::vector<win16::WPARAM> handled;
    std::function<void()> on_test;

  protected:
    void WndProc(TMessage& Message) override {
        if (Message.Msg != WM_TEST)
            return TForm::WndProc(Message);
        // Recorded before on_test runs, so a handler finds its own message already counted, even
        // if it then throws.
        handled.push_back(Message.WParam);
        if (on_test)
            on_test();
    }
};

// Standard input from /dev/null while it lives, so that no message box waits.
class TNoInput {
  public:
    // Keeps a duplicate of the real standard input for the destructor to put back. Reads from
    // /dev/null meet the end of input at once.
    TNoInput() : saved_(::dup(STDIN_FILENO)) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    ~TNoInput() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

}  // namespace

TEST(Application, RunShowsTheMainFormAndHandlesThePostedMessageUntilItCloses) {
    TApplication app;
    TTestForm* form = nullptr;
    app.CreateForm(form);
    EXPECT_EQ(app.MainForm(), form);
    form->on_test = [&] {
        EXPECT_TRUE(form->Visible()) << "the form is on screen before the message arrives";
        // Run returns this value once closing the main form has ended the loop.
        app.ExitCode = 5;
        form->Close();
    };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(app.Run(), 5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Test caption\nTest label\n");
    EXPECT_EQ(form->handled, std::vector<win16::WPARAM>{7});
    EXPECT_FALSE(form->Visible());
}

TEST(Application, ProcessMessagesHandlesWhatIsPendingFromInsideAHandler) {
    TApplication app;
    TTestForm* form = nullptr;
    app.CreateForm(form);
    form->on_test = [&] {
        // The messages posted below come back into this same handler while it is still running.
        // Without this return each of them would post two more.
        if (form->handled.size() > 1)
            return;
        win16::PostMessage(form->Handle(), WM_TEST, 8, 0);
        win16::PostMessage(form->Handle(), WM_TEST, 9, 0);
        // Handles messages 8 and 9 in a nested loop before returning, which makes three with the 7
        // being handled now.
        app.ProcessMessages();
        EXPECT_EQ(form->handled.size(), 3u) << "both handled before ProcessMessages returned";
        form->Close();
    };
    ::testing::internal::CaptureStdout();
    app.Run();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(form->handled, (std::vector<win16::WPARAM>{7, 8, 9}));
}

TEST(Application, AnErrorFromAHandlerGoesToTheStandardErrorReportAndTheLoopGoesOn) {
    // The error report appears as a message box that reads standard input. Declared before app, so
    // the real input is restored only after the application is gone.
    TNoInput no_input;
    TApplication app;
    app.Title = "Test Title";
    TTestForm* form = nullptr;
    app.CreateForm(form);
    form->on_test = [&] {
        if (form->handled.size() == 1) {
            // Queued before the throw: its arrival as the second message shows that the loop
            // outlived the error.
            win16::PostMessage(form->Handle(), WM_TEST, 2, 0);
            throw EFOpenError("X:\\missing.exe");
        }
        form->Close();
    };
    ::testing::internal::CaptureStdout();
    app.Run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Test caption\nTest label\nTest Title: Cannot open file X:\\missing.exe\n");
    EXPECT_EQ(form->handled.size(), 2u);
}

TEST(Application, OnExceptionReplacesTheStandardErrorReport) {
    TApplication app;
    std::vector<std::string> reported;
    // With this handler set, the standard report must stay silent. Terminate ends the loop, since
    // the form is never closed here.
    app.OnException = TEvent<void(TObject*, const Exception&)>([&](TObject*, const Exception& E) {
        reported.push_back(E.Message());
        app.Terminate();
    });
    TTestForm* form = nullptr;
    app.CreateForm(form);
    // std::bad_alloc does not derive from Exception, so the loop must turn it into one, with the
    // message "Out of memory", before calling OnException.
    form->on_test = [] { throw std::bad_alloc(); };
    ::testing::internal::CaptureStdout();
    app.Run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Test caption\nTest label\n");
    EXPECT_EQ(reported, std::vector<std::string>{"Out of memory"});
}

TEST(Application, RunEndsWhenNoMessageCanArriveAnyMore) {
    // The form never closes; with nothing queued and no started program the
    // loop ends instead of waiting for ever.
    TApplication app;
    TTestForm* form = nullptr;
    app.CreateForm(form);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(app.Run(), 0);
    ::testing::internal::GetCapturedStdout();
    // The message posted on creation is still handled before the loop gives up.
    EXPECT_EQ(form->handled.size(), 1u);
}

namespace {

// A form that says on standard error when the session ends, and deletes a
// file of its run then, as the bootstrap does.
class TSessionForm : public TForm {
  public:
    using TForm::TForm;
    std::string file;
    win16::HINSTANCE program = 0;  // a started program to end

  protected:
    void WndProc(TMessage& Message) override {
        if (Message.Msg != win16::WM_ENDSESSION)
            return TForm::WndProc(Message);
        // Written to standard error, where the parent process can match it; the number is the
        // message's WParam.
        std::fprintf(stderr, "%s: session ends %d\n", Caption.c_str(), Message.WParam);
        // 0 means that no program was started, just as an empty file name below means there is
        // nothing to delete.
        if (program != 0)
            win16::EndProgram(program);
        if (!file.empty())
            DeleteFile(file);
    }
};

// Makes a file through GetTempFileName below dir, so that the process has a
// temporary directory of its own there.
std::string TempFileBelow(const std::string& dir) {
    ::setenv("TMPDIR", dir.c_str(), 1);
    char name[256] = {};
    // Creates the file as well as naming it, and leaves its full path in name.
    win16::GetTempFileName('C', "VNX", 0, name, sizeof name);
    return name;
}

using SessionEndDeathTest = test::TempDirTest;

}  // namespace

TEST_F(SessionEndDeathTest, ATerminationSignalReachesEveryFormAtTheNextLookAtTheQueue) {
    struct Case {
        const char* where;
        int sig;
        // A plain function pointer, so the lambdas capture nothing and reach the forms through the
        // global Application.
        void (*wait)();
    } cases[] = {
        {"pumping", SIGTERM,
         [] {
             ::raise(SIGTERM);
             Application->ProcessMessages();
         }},
        {"a message box waiting for its answer", SIGINT,
         [] {
             // Standard input that never brings a line.
             int fds[2];
             // The write end stays open, so a read blocks instead of meeting the end of input.
             if (::pipe(fds) == 0)
                 ::dup2(fds[0], STDIN_FILENO);
             // The delay gives the message box time to start waiting before the signal comes. The
             // thread is detached because the process is expected to die without joining it.
             std::thread([] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 ::kill(::getpid(), SIGINT);
             }).detach();
             win16::MessageBox(nullptr, "Waiting", "Box", win16::MB_OK);
         }},
        {"waiting for a started program", SIGHUP,
         [] {
             ::setenv("WIZARD_WAIT", "/nonexistent/never", 1);
             const win16::UINT wizard = win16::WinExec(TEST_WIZARD " x", win16::SW_SHOWNORMAL);
             // Lets the form end the started program when the session ends, so that it does not
             // outlive the test.
             static_cast<TSessionForm*>(Application->MainForm())->program = wizard;
             std::thread([] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 ::kill(::getpid(), SIGHUP);
             }).detach();
             // The started program is not expected to finish by itself; the signal is what ends
             // this loop.
             while (win16::GetModuleUsage(wizard) != 0)
                 Application->ProcessMessages();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // One directory for each signal number, so that the check for emptiness sees only what
        // this case left.
        const std::string dir = dir_ + "/" + std::to_string(c.sig);
        std::filesystem::create_directory(dir);
        // The block runs in a child process. It must die by the signal itself, not by an ordinary
        // exit, after both forms have reported in the order of their creation. If the wait
        // returns, exit code 0 fails the case.
        EXPECT_EXIT(
            {
                // The test's own alarm, should the signal never end the program.
                ::alarm(60);
                ::setenv("WIZARD_RECORD", "/dev/null", 1);
                TApplication app;
                TSessionForm* first = nullptr;
                TSessionForm* second = nullptr;
                app.CreateForm(first);
                app.CreateForm(second);
                first->Caption = "first";
                second->Caption = "second";
                first->Handle();
                second->Handle();
                first->file = TempFileBelow(dir);
                c.wait();
                std::fprintf(stderr, "the program went on\n");
                std::exit(0);
            },
            ::testing::KilledBySignal(c.sig), "first: session ends 1\nsecond: session ends 1\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the temporary directory is gone";
    }
}

TEST_F(SessionEndDeathTest, ASignalAfterTheLastLookAtTheQueueIsNotLost) {
    // Nothing looks at the queue after the raise; the block just ends and destroys app. The
    // pending signal must still kill the process then, as a block that merely ran to its end would
    // fail the test.
    EXPECT_EXIT(
        {
            TApplication app;
            TSessionForm* form = nullptr;
            app.CreateForm(form);
            form->Handle();
            DeleteFile(TempFileBelow(dir_));
            ::raise(SIGTERM);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "the temporary directory is gone";
}

TEST_F(SessionEndDeathTest, ASignalIgnoredAtTheStartStaysIgnored) {
    // The signal is set to be ignored before the application exists, and its setup must respect
    // that. Exit code 7 shows that the program went on, and the empty standard error that no form
    // was told of a session end.
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            TApplication app;
            TSessionForm* form = nullptr;
            app.CreateForm(form);
            form->Handle();
            ::raise(SIGHUP);
            app.ProcessMessages();
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "^$");
}
