#pragma once
#include "SubRate/Fx/EffectAlgorithmBase.h"
#include "Util/DeletedAtShutdown.h"

#include <Poco/UUID.h>

#include <map>
#include <memory>
#include <vector>

namespace Orvane
{
/** The registry of effect algorithms: numbers them in registration order (entry 0 is always the bypass algorithm
    "Off") and finds them by id and by type number. A process-wide singleton created on first use; algorithms are
    only added, never removed, and their indices never change.

    Threads: no lock. The first GetInstance() and every registration belong to start-up, before other threads use
    effect types; afterwards any thread may read it. */
class EffectAlgorithmManager : public DeletedAtShutdown
{
public:
    struct EffectAlgorithmInfo
    {
        std::unique_ptr<EffectAlgorithmBase> algorithm; // null for an empty entry
        bool hidden = false;
    };

    /** The instance, created when there is none; null to a call made while it is being created. */
    static EffectAlgorithmManager* GetInstance();
    ~EffectAlgorithmManager() override;

    /** Sets the algorithm's index to the number of entries, enters its type number unless an earlier algorithm
        has it, and appends it. A null algorithm takes an empty entry. */
    void RegisterNewEffectAlgorithm(std::unique_ptr<EffectAlgorithmBase>&& algorithm, bool hidden);

    /** The first algorithm with that id; the first registered one when none has it. */
    EffectAlgorithmBase* GetEffectAlgorithm(const Poco::UUID& id) const;

    int GetNumEffectAlgorithms() const { return static_cast<int>(mAlgorithms.size()); }
    /** The algorithm at index; null for an empty entry or an index outside the registry. */
    EffectAlgorithmBase* GetEffectAlgorithmAt(int index) const;
    /** False for an index outside the registry. */
    bool IsEffectAlgorithmHidden(int index) const;
    /** The index of the first algorithm registered with the type number; -1 when none was. */
    int GetEffectAlgorithmIndexForType(int type) const;

private:
    EffectAlgorithmManager(); // registers the bypass algorithm

    std::vector<EffectAlgorithmInfo> mAlgorithms;
    std::map<int, int> mIndexByType;

    static EffectAlgorithmManager* sInstance;
    static bool sAlreadyInside;
};
} // namespace Orvane
