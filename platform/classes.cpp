// classes.cpp - streams, string lists and components of the class library.
#include "platform/classes.h"

#include <algorithm>
#include <cstring>

// Builds owner trees of components, exact-count transfers over streams, and a string list with
// checked indexes. ReadBuffer, WriteBuffer, CopyFrom and Size are written once on top of the
// virtual Read, Write and Seek, so file and memory streams share them. Read and Write report how
// much they moved, and the buffer calls turn a shortfall into an exception. The string list's
// indexed calls go through At, which throws before an entry is touched.
TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr)
        owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    // Owned components are freed last-created first; each unhooks itself.
    while (!components_.empty())
        delete components_.back();
    // The owner's destructor loop ends only because each child takes itself out of the owner's
    // list here; without this, back() would return the same freed pointer again.
    if (owner_ != nullptr) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

// --- TStream ---------------------------------------------------------------------

std::int64_t TStream::Size() {
    // The size is found by moving to the end, so the position is saved first and put back
    // afterwards.
    const std::int64_t here = Position();
    const std::int64_t size = Seek(0, soFromEnd);
    SetPosition(here);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    // One Read has to deliver everything: a short count raises even though the bytes already moved
    // stay consumed.
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // Size restores the position it found, so the rewind before it leaves the source at its start.
    // An empty source keeps count at 0 and nothing is copied.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t kChunk = 61440;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, kChunk)));
    // Copying 100000 bytes takes two rounds, 61440 and then 38560. If a round raises, the rounds
    // before it have already been written.
    for (std::int64_t left = count; left > 0;) {
        const std::int64_t n = std::min(left, kChunk);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

// --- THandleStream and TFileStream -------------------------------------------------

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t n = FileRead(handle_, buffer, count);
    // A failed read counts as 0 bytes, which ReadBuffer then reports as EReadError.
    return n < 0 ? 0 : n;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
    const std::int64_t n = FileWrite(handle_, buffer, count);
    return n < 0 ? 0 : n;
}

std::int64_t THandleStream::Seek(std::int64_t offset, int origin) {
    return FileSeek(handle_, offset, origin);
}

void THandleStream::SetSize(std::int64_t size) {
    // FileTruncate is given no size, so the handle must first stand where the file is to end; the
    // position stays there afterwards.
    Seek(size, soFromBeginning);
    if (!FileTruncate(handle_))
        throw EWriteError();
}

namespace {
THandle OpenForStream(const std::string& path, std::uint16_t mode) {
    if (mode == fmCreate || mode == fmCreateNoFollow) {
        const THandle h = mode == fmCreate ? FileCreate(path) : FileCreateNoFollow(path);
        if (h == kInvalidHandle)
            throw EFCreateError(path);
        return h;
    }
    const THandle h = FileOpen(path, mode);
    if (h == kInvalidHandle)
        throw EFOpenError(path);
    return h;
}
}  // namespace

TFileStream::TFileStream(const std::string& path, std::uint16_t mode)
    : THandleStream(OpenForStream(path, mode)) {}

TFileStream::~TFileStream() {
    // When opening throws, the base is never constructed and this destructor does not run, so no
    // invalid handle gets closed.
    FileClose(handle_);
}

// --- TMemoryStream -----------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(data_.size());
    if (count <= 0 || position_ >= size)
        return 0;
    // With 10 bytes held and the position at 8, a request for 5 returns 2.
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0)
        return 0;
    const std::int64_t end = position_ + count;
    // Writing past the end grows the data, and resize fills any gap with zeros: 2 bytes written at
    // position 6 of a 4-byte stream make it 8 long, with bytes 4 and 5 zero.
    if (end > static_cast<std::int64_t>(data_.size()))
        data_.resize(static_cast<std::size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, int origin) {
    std::int64_t base = 0;
    if (origin == soFromCurrent)
        base = position_;
    if (origin == soFromEnd)
        base = static_cast<std::int64_t>(data_.size());
    // A position before the start is refused, as a file would refuse it.
    if (base + offset >= 0)
        position_ = base + offset;
    return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    // Shrinking pulls a position beyond the new end back to it; growing leaves the position alone.
    position_ = std::min(position_, static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

// --- TStrings and TStringList ------------------------------------------------------

int TStrings::IndexOf(const std::string& s) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareText(Strings(i), s) == 0)
            return i;
    return -1;
}

const TStringList::Item& TStringList::At(int index) const {
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<std::size_t>(index)];
}

const std::string& TStringList::Strings(int index) const {
    return At(index).text;
}

TObject* TStringList::Objects(int index) const {
    return At(index).object;
}

void TStringList::PutObject(int index, TObject* object) {
    // Called only for its bounds check, since indexing the vector would not check.
    At(index);
    items_[static_cast<std::size_t>(index)].object = object;
}

int TStringList::AddObject(const std::string& s, TObject* object) {
    items_.push_back({s, object});
    return Count() - 1;
}

void TStringList::Delete(int index) {
    At(index);
    // Later entries move down by one, so indexes held for them go stale; the attached object is
    // not freed.
    items_.erase(items_.begin() + index);
}
