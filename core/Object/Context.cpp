#include "Object/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EditTransactionConsumer.h"
#include "Engine/EditTransactionFifo.h"
#include "Engine/Engine.h"
#include "Engine/SubrateThread.h"
#include "Engine/SubrateTransactionFifo.h"

namespace Orvane
{
Context::Context()
    : subrateTransactionFifo(std::make_unique<SubrateTransactionFifo>()),
      editTransactionFifo(std::make_unique<EditTransactionFifo>(this)),
      audioThreadManager(std::make_unique<AudioThreadManager>()),
      subrateThread(std::make_unique<SubrateThread>(*subrateTransactionFifo, *audioThreadManager)),
      editTransactionConsumer(std::make_unique<EditTransactionConsumer>(*editTransactionFifo))
{
}

Context::~Context()
{
    StopEngineThreads();
}

boost::intrusive_ptr<Object> Context::FindObjectByFullPath(const std::string& path) const
{
    Object* const rootObject = root;
    // A name never holds a zero byte, so a path with one names no object.
    if(rootObject == nullptr || path.find('\0') != std::string::npos)
        return nullptr;
    return boost::intrusive_ptr<Object>(rootObject->GetMutableChildObjectByPath(path.c_str()));
}

Engine* Context::CreateEngine()
{
    if(engine == nullptr)
        engine = std::make_unique<Engine>(*this);
    return engine.get();
}

bool Context::StartEngineThreads()
{
    if(engineThreadsRunning)
        return true;
    if(!editTransactionConsumer->Start())
        return false;
    if(!subrateThread->Start())
    {
        editTransactionConsumer->Stop();
        return false;
    }
    subrateTransactionFifo->SetShuttingDown(false);
    engineThreadsRunning = true;
    return true;
}

void Context::StopEngineThreads()
{
    if(!engineThreadsRunning)
        return;
    subrateTransactionFifo->SetShuttingDown(true);
    subrateThread->Stop();
    // A caller that queued just before the flag was set is served here.
    subrateTransactionFifo->DrainFifoAndPreventAddingNewTransactionsWhileProcessing([] {});
    editTransactionConsumer->Stop();
    engineThreadsRunning = false;
}
} // namespace Orvane
