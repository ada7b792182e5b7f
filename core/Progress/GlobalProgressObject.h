#pragma once
#include "Object/ServerObject.h"

namespace Orvane
{
class Context;

/** The object of a context under which every global progress item of the context hangs while its task runs, so
    that a client sees the list of current tasks. Owns none of its children.

    Threads: its children change under the context lock. */
class GlobalProgressObject : public ServerObject
{
public:
    explicit GlobalProgressObject(Context& context);
    ~GlobalProgressObject() override;

    Context* GetContext() const override { return &context; }

private:
    Context& context;
};
} // namespace Orvane
