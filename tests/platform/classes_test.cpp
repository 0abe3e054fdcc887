// classes_test.cpp - streams, string lists, components and events.
#include "platform/classes.h"

#include <gtest/gtest.h>

#include <cstring>

// Pins down the behaviour of the platform's stream, string list, component and event classes
// through small self-contained cases. The stream tests depend on call order, since each read, seek
// or copy starts from the position the previous one left. The others check lookup rules, who frees
// which object, and that an event passes its argument through by reference.
TEST(MemoryStream, ReadWriteSeekAndSize) {
    TMemoryStream s;
    s.WriteBuffer("hello world", 11);
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Position(), 11);
    s.SetPosition(6);
    char buf[8] = {};
    // Only five bytes remain behind position 6; the zeroed buffer supplies the terminator that the
    // string comparison needs.
    EXPECT_EQ(s.Read(buf, 8), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(s.Seek(-5, soFromEnd), 6);
    EXPECT_EQ(s.Seek(-100, soFromCurrent), 6) << "a seek before the start is refused";
    // Shrinking below the current position 6 pulls it back to the new end, so the next read gets
    // nothing.
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.Read(buf, 1), 0);
}

TEST(MemoryStream, ReadBufferRaisesOnShortRead) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    s.SetPosition(1);
    char buf[4];
    try {
        // From position 1 only two of the three requested bytes are left.
        s.ReadBuffer(buf, 3);
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
}

TEST(Stream, CopyFromCopiesCountOrWholeSource) {
    TMemoryStream src, dst;
    src.WriteBuffer("0123456789", 10);
    src.SetPosition(2);
    // A nonzero count copies from the source's current position, here 2, not from its start.
    EXPECT_EQ(dst.CopyFrom(src, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Memory()), 3), "234");
    TMemoryStream all;
    src.SetPosition(7);
    // This also leaves the source at its end, which the next line relies on.
    EXPECT_EQ(all.CopyFrom(src, 0), 10) << "count 0 copies the whole source from its start";
    EXPECT_THROW(all.CopyFrom(src, 1), EReadError) << "source is at its end";
}

TEST(StringList, LookupsFoldOnlyAToZ) {
    TStringList list;
    list.Add("<temp>\\wizard.ini");
    list.Add("\xE4rger.txt");
    EXPECT_EQ(list.IndexOf("<TEMP>\\WIZARD.INI"), 0);
    EXPECT_EQ(list.IndexOf("<Temp>\\wizard.in"), -1);
    // The ASCII letters fold while the byte 0xE4 matches itself; 0xC4, its capital in Latin-1,
    // does not match below.
    EXPECT_EQ(list.IndexOf("\xE4RGER.TXT"), 1);
    EXPECT_EQ(list.IndexOf("\xC4rger.txt"), -1) << "bytes above 127 are not folded";
    EXPECT_THROW(list.Strings(2), EStringListError);
}

TEST(StringList, DoesNotOwnItsObjects) {
    TObject object;
    {
        TStringList list;
        list.AddObject("a", &object);
        EXPECT_EQ(list.Objects(0), &object);
        list.Clear();
    }
    SUCCEED() << "object on the stack survives the list; a double free would abort under ASan";
}

TEST(Component, OwnerFreesWhatItOwns) {
    // Static because a local class cannot use its function's automatic variables.
    static int alive = 0;
    struct Counted : TComponent {
        explicit Counted(TComponent* owner) : TComponent(owner) { ++alive; }
        ~Counted() override { --alive; }
    };
    {
        TComponent owner;
        // No pointer is kept: the owner's destructor has to free this one.
        new Counted(&owner);
        auto* freed_early = new Counted(&owner);
        EXPECT_EQ(alive, 2);
        // Deleting an owned component must also detach it from its owner, or the owner would
        // delete it again at the end of the scope.
        delete freed_early;
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Event, BoundMethodChangesReferenceParameter) {
    struct Handler {
        int calls = 0;
        void OnProgress(std::int32_t& percent) {
            ++calls;
            percent = -1;
        }
    } handler;
    TEvent<void(std::int32_t&)> event;
    EXPECT_FALSE(event);
    event = TEvent<void(std::int32_t&)>(&handler, &Handler::OnProgress);
    ASSERT_TRUE(event);
    std::int32_t percent = 40;
    // A copied argument would leave percent at 40.
    event(percent);
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(handler.calls, 1);
}
