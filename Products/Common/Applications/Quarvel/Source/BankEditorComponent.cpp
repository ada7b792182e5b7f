#include "BankEditorComponent.h"

#include "ProgressComponent.h"
#include "QuarvelApplication.h"
#include "TransferBankThread.h"
#include "UserDialogs.h"

namespace Orvane::Common
{
BankEditorComponent::BankEditorComponent(QuarvelApplication* application) : application(application) {}

BankEditorComponent::~BankEditorComponent()
{
    // The thread must stop before the overlay and the bank it reads go away.
    transferBankThread.reset();
}

void BankEditorComponent::DoOpenBank(const juce::String& path)
{
    if(path.isEmpty())
        return;
    bankPath = path;
    bankChanged = false;
    repaint();
}

void BankEditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff262a2e));
    g.setColour(juce::Colours::lightgrey);
    g.setFont(18.0f);
    g.drawText(bankPath.isEmpty() ? juce::String("New Bank") : bankPath, getLocalBounds().reduced(20),
               juce::Justification::centred, true);
}

// ---- Bank creation: compile, then export or send, on the "TransferBank" thread ----

ApplicationContext* BankEditorComponent::GetContextForBankThread() const
{
    return application != nullptr ? application->context.get() : nullptr;
}

void BankEditorComponent::SetExportFilePath(const juce::String& path)
{
    if(transferBankThread == nullptr)
        transferBankThread = std::make_unique<TransferBankThread>(this, GetContextForBankThread());
    transferBankThread->SetExportFilePath(path);
}

void BankEditorComponent::LaunchBankCreationThread(TransferMode mode)
{
    if(transferBankThread == nullptr)
        transferBankThread = std::make_unique<TransferBankThread>(this, GetContextForBankThread());
    if(transferBankThread->isThreadRunning())
        return;
    if(progressComponent == nullptr)
    {
        progressComponent = std::make_unique<ProgressComponent>(transferBankThread.get());
        addChildComponent(*progressComponent);
        transferBankThread->SetProgressComponent(progressComponent.get());
    }

    ApplicationContext* context = GetContextForBankThread();
    const juce::File systemTemporaryFolder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    juce::File parent = systemTemporaryFolder;
    if(context != nullptr && context->properties != nullptr)
    {
        const juce::String setting =
            context->GetSettings().getValue("TempBankCreationFolder", systemTemporaryFolder.getFullPathName());
        if(juce::File::isAbsolutePath(setting))
            parent = juce::File(setting);
    }

    juce::File folder;
    if(!TransferBankThread::CreateTemporaryFolder(parent, folder))
    {
        UserDialogs::Get().ShowMessage({UserDialogs::Icon::Warning,
                                        "File Error",
                                        "Unable to create temporary bank folder:\n'" + folder.getFullPathName() +
                                            "'.\nNote: temp folder location is set in preferences.",
                                        {}});
        return;
    }

    const int64_t needed = TransferBankThread::EstimateBankBytes(GetBankMultiSamples());
    const int64_t free = TransferBankThread::GetFreeBytes(folder);
    if(free < needed)
    {
        folder.deleteRecursively(); // made empty a moment ago
        UserDialogs::Get().ShowMessage({UserDialogs::Icon::Warning,
                                        "Not Enough Space",
                                        "There is not free enough space in:\n'" + folder.getFullPathName() +
                                            "'\nRequires " + juce::String(needed) + ", but only " + juce::String(free) +
                                            " bytes are free.",
                                        {}});
        return;
    }

    transferBankThread->SetProgressMessage("Preparing bank");
    transferBankThread->SetBank(&GetBankMultiSamples(), GetBankName(), GetBankAuthor(), GetBankNotes());
    transferBankThread->SetMode(mode);
    transferBankThread->SetTotalBytes(needed);
    transferBankThread->SetTemporaryFolder(folder);

    SetEditorLockedForBankThread(true);
    transferBankThread->ClearCancel();
    transferBankThread->startThread();
}

void BankEditorComponent::TransferBankCompleted(bool)
{
    // The thread posts this as its last act; wait for it to end so that a new launch finds it stopped.
    if(transferBankThread != nullptr)
        transferBankThread->waitForThreadToExit(10000);
    SetEditorLockedForBankThread(false);
}

void BankEditorComponent::SetEditorLockedForBankThread(bool locked)
{
    if(progressComponent != nullptr)
    {
        progressComponent->setBounds(getLocalBounds());
        progressComponent->setVisible(locked);
        if(locked)
            progressComponent->toFront(false);
    }
    // The multisample list is hidden and the metadata panel disabled here once they exist.

    if(ApplicationContext* context = GetContextForBankThread())
    {
        context->deviceBusy = locked;
        if(context->commandManager != nullptr)
            context->commandManager->commandStatusChanged();
    }
    if(application != nullptr)
        if(auto* main = application->GetMainClientWindowComponent())
            main->SetEditorModeButtonsEnabled(!locked);
    if(!locked)
        if(ApplicationContext* context = GetContextForBankThread(); context != nullptr && context->commandManager)
            context->commandManager->commandStatusChanged();
}
} // namespace Orvane::Common
