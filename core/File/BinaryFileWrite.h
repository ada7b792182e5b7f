#pragma once

#include "File/DataStreamWriteBase.h"

namespace Orvane
{
/** Raw writes into one regular file through a descriptor. Closed until Open() succeeds, open until Close(),
    another Open() or destruction. Used by one thread at a time. */
class BinaryFileWrite : public DataStreamWriteBase
{
public:
    BinaryFileWrite() = default;
    ~BinaryFileWrite() override; // closes an open descriptor

    BinaryFileWrite(const BinaryFileWrite&) = delete;
    BinaryFileWrite& operator=(const BinaryFileWrite&) = delete;

    /** Closes any open file, then opens the file at path for writing, creating it when missing; an existing file
        keeps its contents unless truncate is set. False for anything but a regular file. */
    bool Open(const char* path, bool truncate);
    void Close() override;

    bool Seek(int offset, SeekOrigin origin) override;
    long Tell() override; // -1 while closed
    bool Write(const void* buffer, unsigned long size) override;

private:
    int fileDescriptor = -1;
};
} // namespace Orvane
