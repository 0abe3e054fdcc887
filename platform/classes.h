// classes.h - the class library's streams, string lists, components and events.
//
// These stand in for the classes the programs were written against: the same
// names and contracts, on top of the file services of sysutils.h, so they do
// not change from one host to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysutils.h"

// The root of the class hierarchy.
class TObject {
  public:
    virtual ~TObject() = default;
};

// A component may have an owner, which frees it together with itself.
class TComponent : public TObject {
  public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    TComponent* Owner() const { return owner_; }

  private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
};

// An event: a method bound to an object, or empty. Handlers may change the
// parameters they take by reference.
template <class Signature>
class TEvent;

template <class... Args>
class TEvent<void(Args...)> {
  public:
    TEvent() = default;
    template <class T>
    TEvent(T* object, void (T::*method)(Args...))
        : handler_(
              [object, method](Args... args) { (object->*method)(std::forward<Args>(args)...); }) {}
    template <class F>
    explicit TEvent(F handler) : handler_(std::move(handler)) {}

    explicit operator bool() const { return static_cast<bool>(handler_); }
    void operator()(Args... args) const { handler_(std::forward<Args>(args)...); }

  private:
    std::function<void(Args...)> handler_;
};

// --- Streams ---------------------------------------------------------------------

class EStreamError : public Exception {
  public:
    using Exception::Exception;
};
class EFCreateError : public EStreamError {
  public:
    explicit EFCreateError(const std::string& path) : EStreamError("Cannot create file " + path) {}
};
class EFOpenError : public EStreamError {
  public:
    explicit EFOpenError(const std::string& path) : EStreamError("Cannot open file " + path) {}
};
class EReadError : public EStreamError {
  public:
    EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
  public:
    EWriteError() : EStreamError("Stream write error") {}
};

class TStream : public TObject {
  public:
    // Read and Write move up to count bytes and return how many they moved.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Returns the new position; origin is soFromBeginning, soFromCurrent or soFromEnd.
    virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
    virtual void SetSize(std::int64_t size) = 0;

    std::int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soFromBeginning); }
    std::int64_t Size();

    // Move exactly count bytes or raise EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from source's current position, or all of source from
    // its start when count is 0; raises EReadError when source runs short.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a host file handle, which it does not own.
class THandleStream : public TStream {
  public:
    explicit THandleStream(THandle handle) : handle_(handle) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    void SetSize(std::int64_t size) override;
    THandle Handle() const { return handle_; }

  protected:
    THandle handle_;
};

// A named file: mode fmCreate creates or truncates it, fmCreateNoFollow does
// the same unless the name is a link (EFCreateError on failure); any other
// mode opens an existing file (EFOpenError on failure).
class TFileStream : public THandleStream {
  public:
    TFileStream(const std::string& path, std::uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
};

// A stream held in memory.
class TMemoryStream : public TStream {
  public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    void SetSize(std::int64_t size) override;

    void Clear();
    const std::uint8_t* Memory() const { return data_.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return data_; }

  private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};

// --- String lists ----------------------------------------------------------------

// A list of strings, each with an object attached. The list does not own the
// objects. Lookups ignore the case of the letters A to Z only.
class TStrings : public TObject {
  public:
    virtual int Count() const = 0;
    virtual const std::string& Strings(int index) const = 0;
    virtual TObject* Objects(int index) const = 0;
    virtual void PutObject(int index, TObject* object) = 0;
    virtual int AddObject(const std::string& s, TObject* object) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    int Add(const std::string& s) { return AddObject(s, nullptr); }
    // The index of the first entry equal to s (A to Z folded), or -1.
    int IndexOf(const std::string& s) const;
};

class TStringList : public TStrings {
  public:
    int Count() const override { return static_cast<int>(items_.size()); }
    const std::string& Strings(int index) const override;
    TObject* Objects(int index) const override;
    void PutObject(int index, TObject* object) override;
    int AddObject(const std::string& s, TObject* object) override;
    void Delete(int index) override;
    void Clear() override { items_.clear(); }

  private:
    struct Item {
        std::string text;
        TObject* object;
    };
    const Item& At(int index) const;
    std::vector<Item> items_;
};

// The list index is out of bounds.
class EStringListError : public Exception {
  public:
    using Exception::Exception;
};
