/*
 * Gives the application's commands fixed, distinct integers in an unscoped enum, so a value
 * converts to juce::CommandID without a cast. The numbers have gaps, for instance 2 to 10 and 12
 * to 19, so the range cannot be walked as if each number were a command.
 */
#pragma once

namespace Orvane::Common
{
/** The application's command numbers. The framework's quit (0x1001), undo (0x1008) and redo (0x1009) numbers
    are used as they are. */
namespace CommandId
{
enum
{
    ResetGlobalSettings = 1,
    ShowPreferences = 11,
    ShowMainWindow = 20,
    OpenOnlineManual = 23,
    ShowAbout = 24,
    CheckForUpdates = 25,
    ImportAudioFiles = 26,
    NewMultisample = 27,
    OpenMultisample = 28,
    SaveMultisample = 29,
    SaveMultisampleAs = 30,
    ReloadSelectedSample = 31,
    ReloadAllSamples = 32,
    SaveBankForPlugin = 33,
    NewBank = 34,
    OpenBank = 35,
    ConsolidateBankFiles = 36,
    SaveBank = 37,
    SaveBankAs = 38,
    AddMultisamples = 39,
    RevealInFinder = 40,
    ImportAudioFilesAsMultisamples = 41,
    EditSelectedMultisample = 42,
    RemoveSelectedMultisample = 43,
    DeleteSelectedKeyZone = 44,
    CopyKeyZoneSettings = 45,
    PasteKeyZoneSettings = 46,
    AutoMapKeyZones = 47,
    SendBankToDevice = 48,
    RemoveBankOnDevice = 49,
    ShowMultisampleEditor = 50,
    ShowBankEditor = 51,
    ZoomWindow50 = 52,
    ZoomWindow60 = 53,
    // The zoom numbers rise by one for each step of 10 in the name: 52 goes with 50, 57 with 100
    // and 62 with 150.
    ZoomWindow70 = 54,
    ZoomWindow80 = 55,
    ZoomWindow90 = 56,
    ZoomWindow100 = 57,
    ZoomWindow110 = 58,
    ZoomWindow120 = 59,
    ZoomWindow130 = 60,
    ZoomWindow140 = 61,
    ZoomWindow150 = 62
};
} // namespace CommandId
} // namespace Orvane::Common
