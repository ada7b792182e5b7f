#pragma once

namespace Orvane
{
class Context;
class EffectAlgorithmBase;
class ServerObject;

/** What an effect slot hands to its algorithm when it creates an effect: the algorithm (whose category and name
    the effect reports) and the object through which the effect reaches the engine context. A plain value; the
    pointers are not owned and must outlive every copy. Any thread. */
class EffectSlotConfiguration
{
public:
    /** Either pointer may be null. */
    EffectSlotConfiguration(const EffectAlgorithmBase* algorithm, const ServerObject* contextObject)
        : mAlgorithm(algorithm), mContextObject(contextObject)
    {
    }

    /** The context of the context object; null without one. */
    Context* GetContext() const;

    const EffectAlgorithmBase* mAlgorithm;
    const ServerObject* mContextObject;
};
} // namespace Orvane
