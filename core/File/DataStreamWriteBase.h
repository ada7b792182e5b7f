#pragma once

namespace Orvane
{
/** A sink of raw bytes that can be positioned. Used by one thread at a time. */
class DataStreamWriteBase
{
public:
    enum SeekOrigin
    {
        FromStart = 0,
        FromCurrent = 1,
        FromEnd = 2 // any other value counts as from the end too
    };

    virtual ~DataStreamWriteBase() = default;

    virtual void Close() = 0;
    virtual bool Seek(int offset, SeekOrigin origin) = 0;
    virtual long Tell() = 0;
    /** True only when all size bytes were written. */
    virtual bool Write(const void* buffer, unsigned long size) = 0;
};
} // namespace Orvane
