/*
 * Keeps the effect algorithms in registration order and finds them by id, position or type.
 * GetInstance builds the registry on first use, and the constructor registers "Off" first, which
 * makes it the fallback for an unknown id. Lookups by position and type have no fallback and give
 * null or -1.
 */
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/Fx/Bypass/EffectAlgorithmBypass.h"

namespace Orvane
{
EffectAlgorithmManager* EffectAlgorithmManager::sInstance = nullptr;
bool EffectAlgorithmManager::sAlreadyInside = false;

EffectAlgorithmManager* EffectAlgorithmManager::GetInstance()
{
    // sInstance stays null while the constructor runs, so a nested call gets null here instead of
    // starting another construction.
    if(sInstance == nullptr && !sAlreadyInside)
    {
        sAlreadyInside = true;
        EffectAlgorithmManager* created = new EffectAlgorithmManager();
        sAlreadyInside = false;
        sInstance = created;
    }
    return sInstance;
}

EffectAlgorithmManager::EffectAlgorithmManager()
{
    RegisterNewEffectAlgorithm(std::make_unique<EffectAlgorithmBypass>(), false);
}

EffectAlgorithmManager::~EffectAlgorithmManager()
{
    // Removes the algorithms from last to first, so "Off" goes last; sInstance is cleared only
    // afterwards.
    while(!mAlgorithms.empty())
        mAlgorithms.pop_back();
    if(sInstance == this)
        sInstance = nullptr;
}

void EffectAlgorithmManager::RegisterNewEffectAlgorithm(std::unique_ptr<EffectAlgorithmBase>&& algorithm, bool hidden)
{
    const int index = GetNumEffectAlgorithms();
    if(algorithm != nullptr)
    {
        algorithm->mIndex = index;
        // With type 5 registered at index 3 and again at 7, the lookup by type keeps giving 3.
        mIndexByType.emplace(algorithm->GetEffectAlgorithmType(), index); // keeps an earlier entry
    }
    // A null algorithm takes an index too, so positions in the list and mIndex stay in step.
    mAlgorithms.push_back({std::move(algorithm), hidden});
}

EffectAlgorithmBase* EffectAlgorithmManager::GetEffectAlgorithm(const Poco::UUID& id) const
{
    for(const EffectAlgorithmInfo& info : mAlgorithms)
        if(info.algorithm != nullptr && Poco::UUID(info.algorithm->GetEffectAlgorithmUuid()) == id)
            return info.algorithm.get();
    return mAlgorithms.empty() ? nullptr : mAlgorithms.front().algorithm.get();
}

EffectAlgorithmBase* EffectAlgorithmManager::GetEffectAlgorithmAt(int index) const
{
    if(index < 0 || index >= GetNumEffectAlgorithms())
        return nullptr;
    return mAlgorithms[size_t(index)].algorithm.get();
}

bool EffectAlgorithmManager::IsEffectAlgorithmHidden(int index) const
{
    return index >= 0 && index < GetNumEffectAlgorithms() && mAlgorithms[size_t(index)].hidden;
}

int EffectAlgorithmManager::GetEffectAlgorithmIndexForType(int type) const
{
    const auto found = mIndexByType.find(type);
    return found != mIndexByType.end() ? found->second : -1;
}
} // namespace Orvane
