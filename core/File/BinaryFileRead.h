#pragma once

#include "File/DataStreamReadBase.h"

#include <string>

namespace Orvane
{
/** Raw reads of one regular file through a descriptor: PCM data, sample caches, imports and defaults.
    Closed until Open() succeeds, open until Close(), another Open() or destruction.
    Used by one thread at a time; the error handler is set before other threads open files. */
class BinaryFileRead : public DataStreamReadBase
{
public:
    /** Asked after every failed open whether to try again. */
    class ErrorHandler
    {
    public:
        virtual ~ErrorHandler() = default;
        virtual bool BinaryFileReadShouldRetryOpen(BinaryFileRead* file, const char* path) = 0;
    };

    /** The process-wide handler; the built-in one never asks for a retry. Never null. */
    static ErrorHandler* mErrorHandler;

    BinaryFileRead() = default;
    ~BinaryFileRead() override; // closes an open descriptor

    BinaryFileRead(const BinaryFileRead&) = delete;
    BinaryFileRead& operator=(const BinaryFileRead&) = delete;

    /** Closes any open file, then opens the regular file at path and takes its size. A failed open is retried for
        as long as the error handler answers true. */
    bool Open(const char* path);
    /** Closes any open file, then takes over the open descriptor of a regular file (which its caller opened and
        checked) and its size; closes it and answers false when the size cannot be taken. */
    bool Adopt(int descriptor);
    /** The same for a descriptor just opened (at its start) whose size its caller took with fstat. */
    void Adopt(int descriptor, unsigned long long size);
    void Close() override;

    /** The size taken when the file was opened; 0 while closed. */
    unsigned long long GetSize() const override { return fileSize; }
    bool Seek(unsigned long offset, SeekOrigin origin) override;
    unsigned long Tell() const override;
    bool Read(void* buffer, unsigned long size) override;

    /** Reads the file from its start into bytes, sized to the size taken at open; false unless all of it came. */
    bool ReadEntireFile(std::string& bytes);

    /** The open descriptor; -1 while closed. */
    int GetDescriptor() const { return fileDescriptor; }

private:
    int fileDescriptor = -1;
    unsigned long long fileSize = 0;
};
} // namespace Orvane
