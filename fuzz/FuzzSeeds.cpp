// Writes the seed corpus of every harness into the folder given as the argument, one sub-folder per harness, with
// the program's own writers: the container and the multisample and bank files as the editors save them, a flat
// bank as the bank thread compiles it, audio files from the framework's writers, replies and published messages
// as the instrument sends them, and a settings file as the program saves it. Exits with 1 when any seed could not
// be made or written, naming each, so that a broken corpus is never taken for a complete one.
#include "API/Message/ServerMessages.pb.h"
#include "ApplicationFuzzSupport.h"
#include "BankEditorComponent.h"
#include "EchoService.pb.h"
#include "LibrarianFileUtility.h"
#include "MultiSample.h"
#include "SampleData.pb.h"
#include "SoundLibraryFuzzSupport.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/ReplacingFileWriter.h"
#include "Storage/StorableObjectBase.h"
#include "TransferBankThread.h"
#include "rpcz/proto/rpcz.pb.h"

#include <cstdio>
#include <cstdlib>

namespace
{
using namespace Orvane::Common;

juce::File output;
int missingSeeds = 0;

void Missing(const char* harness, const juce::String& name, const char* reason)
{
    std::fprintf(stderr, "no seed %s/%s: %s\n", harness, name.toRawUTF8(), reason);
    ++missingSeeds;
}

void Seed(const char* harness, const juce::String& name, const void* bytes, size_t size)
{
    const juce::File folder = output.getChildFile(harness);
    if(folder.createDirectory().failed() || !folder.getChildFile(name).replaceWithData(bytes, size))
        Missing(harness, name, "cannot write it");
}

void Seed(const char* harness, const juce::String& name, const std::string& bytes)
{
    Seed(harness, name, bytes.data(), bytes.size());
}

void SeedFile(const char* harness, const juce::String& name, const juce::File& file, const std::string& prefix = {})
{
    juce::MemoryBlock bytes;
    if(!file.existsAsFile() || !file.loadFileAsData(bytes))
    {
        Missing(harness, name, "its file was not written");
        return;
    }
    std::string data(prefix);
    data.append(static_cast<const char*>(bytes.getData()), bytes.getSize());
    Seed(harness, name, data);
}

std::unique_ptr<MultiSample> MakeMultiSample(juce::UndoManager& undo, const juce::File& folder)
{
    auto multiSample = std::make_unique<MultiSample>(&undo);
    multiSample->name = "Seed";
    multiSample->author = "Fuzz";
    multiSample->userNotes = "notes";
    const char* const files[] = {"a.wav", "b.aif", "c.wav"};
    for(int index = 0; index < 3; ++index)
    {
        KeyZone::Ptr zone = multiSample->CreateKeyZone();
        zone->bottomKey = index * 40;
        zone->topKey = index * 40 + 39;
        zone->tuneTenthsOfCents = 125 * (index - 1);
        zone->leftLevelSignedTenthsOfPercent = -100 * index;
        zone->channelSelect = index;
        if(!zone->sample->ReadFromAudioFile(folder.getChildFile(files[index]), true, false))
            Missing("multisample_file", files[index], "its audio file does not read");
        multiSample->AddKeyZone(zone);
    }
    return multiSample;
}

void SeedFiles(Fuzz::ApplicationEnvironment& environment)
{
    const juce::File folder = environment.folder;
    juce::UndoManager undo;

    // A multisample, as the editor saves it; its zones name the audio files beside it.
    std::unique_ptr<MultiSample> multiSample = MakeMultiSample(undo, folder);
    const juce::File multiSampleFile = folder.getChildFile("seed.velkmultisample");
    if(multiSample->WriteToFile(&environment.context, multiSampleFile.getFullPathName()))
    {
        SeedFile("multisample_file", "three-zones", multiSampleFile);
        SeedFile("container", "multisample", multiSampleFile);
    }
    else
        Missing("multisample_file", "three-zones", "its file was not written");
    juce::UndoManager emptyUndo;
    MultiSample empty(&emptyUndo);
    if(empty.WriteToFile(&environment.context, folder.getChildFile("empty.velkmultisample").getFullPathName()))
        SeedFile("multisample_file", "empty", folder.getChildFile("empty.velkmultisample"));
    else
        Missing("multisample_file", "empty", "its file was not written");

    // A bank of that multisample and one that is missing, written as the bank editor writes it.
    VelkQuarvel::MultiSampleBank bank;
    bank.set_name("Seed Bank");
    bank.set_author("Fuzz");
    bank.set_user_notes("notes");
    bank.add_multisample_file_path("m.velkmultisample");
    bank.add_multisample_file_path("seed.velkmultisample");
    bank.add_multisample_file_path("C:\\Banks\\missing.velkmultisample");
    const juce::File bankFile = folder.getChildFile("seed.velkbank");
    bool bankWritten = false;
    {
        Orvane::ReplacingFileWriter writer(bankFile.getFullPathName().toStdString());
        if(LibrarianFileUtility::CreateSinglePayloadStream(&environment.context, writer, "SingleItem",
                                                           "MultiSampleBank", 1, juce::String(), 0))
        {
            writer.GetOutput().WriteSizedMessage(bank);
            bankWritten = writer.Commit();
        }
    }
    if(bankWritten)
    {
        SeedFile("bank_file", "three-entries", bankFile);
        SeedFile("container", "bank", bankFile);
    }
    else
        Missing("bank_file", "three-entries", "its file was not written");

    // Simple object files with and without a catalogue record.
    VelkProtocolMessage::ObjectInfo info;
    info.set_name("Seed");
    info.set_author("Fuzz");
    VelkProtocolMessage::ExtendedFileInfo extended;
    extended.set_file_type("SingleItem");
    extended.set_product_name("Quarvel");
    const juce::File simple = folder.getChildFile("simple.bin");
    if(Orvane::StorableObjectBase::WriteToFileStatic(simple.getFullPathName().toStdString(), extended,
                                                     "ExtendedFileInfo", 0, &info, false))
        SeedFile("container", "object-with-record", simple);
    else
        Missing("container", "object-with-record", "its file was not written");
    if(Orvane::StorableObjectBase::WriteToFileStatic(simple.getFullPathName().toStdString(), extended,
                                                     "ExtendedFileInfo", 0, nullptr, false))
        SeedFile("container", "object", simple);
    else
        Missing("container", "object", "its file was not written");

    // A flat bank, compiled by the bank thread from the multisample.
    juce::OwnedArray<MultiSample> multiSamples;
    juce::UndoManager bankUndo;
    multiSamples.add(MakeMultiSample(bankUndo, folder).release());
    multiSamples.getLast()->file = multiSampleFile;
    BankEditorComponent::TransferBankThread thread(nullptr, &environment.context);
    thread.SetBank(&multiSamples, "Seed Bank", "Fuzz", "notes");
    thread.SetMode(BankEditorComponent::TransferMode::Export);
    juce::File temporary;
    bool compiled = false;
    if(BankEditorComponent::TransferBankThread::CreateTemporaryFolder(folder, temporary))
    {
        thread.SetTemporaryFolder(temporary);
        if(thread.CreateBankFiles())
            for(const auto& part : thread.GetParts())
            {
                if(part.first == BankEditorComponent::TransferBankThread::FlatBankFile)
                {
                    SeedFile("flat_bank", "compiled", part.second);
                    compiled = true;
                }
                else
                    SeedFile("container", "pcm-" + part.second.getFileName(), part.second);
            }
        temporary.deleteRecursively();
    }
    if(!compiled)
        Missing("flat_bank", "compiled", "the bank did not compile");

    // Audio files: the first byte picks the extension, as the harness reads it.
    SeedFile("audio_file", "wav-loop", folder.getChildFile("a.wav"), std::string(1, '\0'));
    SeedFile("audio_file", "aiff-markers", folder.getChildFile("b.aif"), "\x01");
    SeedFile("audio_file", "wav-8-bit", folder.getChildFile("c.wav"), std::string(1, '\0'));
    const auto writeCompressed =
        [&](const char* name, std::unique_ptr<juce::AudioFormat> format, const std::string& prefix)
    {
        const juce::File file = folder.getChildFile(name);
        file.deleteFile();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            stream == nullptr ? nullptr : format->createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0));
        if(writer == nullptr)
        {
            Missing("audio_file", name, "no writer for its format");
            return;
        }
        stream.release();
        juce::AudioBuffer<float> buffer(1, 2048);
        for(int frame = 0; frame < 2048; ++frame)
            buffer.setSample(0, frame, std::sin(static_cast<float>(frame) * 0.05f) * 0.5f);
        const bool written = writer->writeFromAudioSampleBuffer(buffer, 0, 2048);
        writer.reset();
        if(written)
            SeedFile("audio_file", name, file, prefix);
        else
            Missing("audio_file", name, "its file was not written");
    };
    writeCompressed("flac", std::make_unique<juce::FlacAudioFormat>(), "\x04");
    writeCompressed("ogg", std::make_unique<juce::OggVorbisAudioFormat>(), "\x05");
}

void SeedMessages()
{
    // Replies: an addressed good reply, an error, and a reply without its payload.
    const auto header = [](rpcz::rpc_response_header::status_code status, int error = 0)
    {
        rpcz::rpc_response_header response;
        response.set_status(status);
        response.set_application_error(error);
        return response.SerializeAsString();
    };
    rpcz_test::EchoResponse echo;
    echo.set_text("echo");
    echo.set_number(7);
    Seed("rpcz_reply", "ok-typed",
         "\x03" + Fuzz::JoinFrames({header(rpcz::rpc_response_header::OK), echo.SerializeAsString()}));
    Seed("rpcz_reply", "ok-raw", "\x02" + Fuzz::JoinFrames({header(rpcz::rpc_response_header::OK), "raw"}));
    Seed("rpcz_reply", "error", "\x03" + Fuzz::JoinFrames({header(rpcz::rpc_response_header::APPLICATION_ERROR, 3)}));
    Seed("rpcz_reply", "unaddressed", std::string("\x01", 1) + Fuzz::JoinFrames({"", "12345678", "x"}));

    // Published messages, as the instrument sends them.
    using VelkProtocolMessage::ServerPublishMessage;
    std::vector<std::pair<const char*, ServerPublishMessage>> messages;
    ServerPublishMessage message;
    message.set_object_id(2);
    message.mutable_object_value_changed()->set_value_as_text("7");
    messages.emplace_back("value", message);
    message.Clear();
    message.set_object_id(3);
    message.mutable_object_renamed()->set_name("Renamed");
    messages.emplace_back("renamed", message);
    message.Clear();
    message.set_object_id(3);
    message.mutable_object_child_changed()->set_child_index(0);
    message.mutable_object_child_changed()->set_new_child_object_id(40);
    message.mutable_object_child_changed()->set_old_child_object_id(4);
    messages.emplace_back("child", message);
    message.Clear();
    message.mutable_checkpoint()->set_checkpoint_id(5);
    messages.emplace_back("checkpoint", message);
    message.Clear();
    message.mutable_server_ping();
    messages.emplace_back("ping", message);
    message.Clear();
    message.mutable_synth_running_changed()->set_running(true);
    messages.emplace_back("synth", message);
    message.Clear();
    message.set_object_id(2);
    message.mutable_object_deleted();
    messages.emplace_back("deleted", message);
    message.Clear();
    message.set_object_id(3);
    message.mutable_object_child_added()->set_start_index(1);
    message.mutable_object_child_added()->add_child_object_id(41);
    messages.emplace_back("added", message);
    message.Clear();
    message.set_object_id(1);
    message.mutable_performance_mixer_feedback()->add_feedback_object_id(2);
    messages.emplace_back("mixer", message);
    for(const auto& [name, each] : messages)
    {
        Seed("publish_message", name, std::string(1, '\0') + each.SerializeAsString());
        Seed("publish_message", juce::String(name) + "-retargeted", "\x03" + each.SerializeAsString());
    }
}

void SeedSettings(Fuzz::ApplicationEnvironment& environment)
{
    // The settings file as the program saves it, with a value of every kind.
    setenv("HOME", environment.folder.getFullPathName().toRawUTF8(), 1);
    environment.context.Initialize("Quarvel", "1.2.4");
    juce::PropertiesFile& settings = environment.context.GetSettings();
    settings.setValue("DefaultAuthorName", "Fuzz");
    settings.setValue("EnableAutomaticVersionCheck", false);
    settings.setValue("MainWindowScale", 130);
    settings.setValue("MainWindowMode", 1);
    settings.setValue("TempBankCreationFolder", "/tmp");
    settings.setValue("BankListBox", "<TABLELAYOUT sortedCol=\"1\" sortForwards=\"1\"><COLUMN id=\"1\" visible=\"1\" "
                                     "width=\"200\"/></TABLELAYOUT>");
    juce::XmlElement audioSetup("DEVICESETUP");
    audioSetup.setAttribute("deviceType", "ALSA");
    audioSetup.setAttribute("audioOutputDeviceName", "Fuzz Device");
    settings.setValue("audioSetup", &audioSetup);
    if(environment.context.SaveSettings())
        SeedFile("settings_file", "saved", settings.getFile());
    else
        Missing("settings_file", "saved", "the settings were not saved");
}

void SeedSoundLibrary()
{
    // Buffers as a client sends them: sounds of several types, one sent twice, one with a UUID of its own.
    const std::string uuid("\x12\x34\x56\x78\x9a\xbc\x4d\xef\x81\x23\x45\x67\x89\xab\xcd\xef", 16);
    Seed("sound_library_buffer", "sounds",
         Fuzz::JoinFrames({Fuzz::StoredObject("Program", "Piano", uuid, "body"),
                           Fuzz::StoredObject("Performance", "Stage", "", "stage"),
                           Fuzz::StoredObject("Program", "Piano", uuid, "changed"),
                           Fuzz::StoredObject("PCM", "Data", "", "pcm")}));

    // A folder tree: entry frames of a flag byte (parent index in bits 0-2, folder 8, stored object 16, payload
    // type from bit 5), a name length, the name and the body (UUID in bytes 8-23 when long enough).
    const auto entry = [](unsigned char flags, const std::string& name, const std::string& body)
    { return std::string(1, static_cast<char>(flags)) + static_cast<char>(name.size()) + name + body; };
    const std::vector<std::string> tree{
        entry(0, "a.prog", "raw bytes"),
        entry(16, "b.prog", "Piano"),
        entry(16 | (1 << 5), "c.perf", "Stage..." + uuid),
        entry(8, "sub", ""),
        entry(1 | 16, "d.prog", "Inner"),
        entry(1 | 16 | (3 << 5), "e.list", "List"),
    };
    for(const char mode : {'\0', '\1', '\2', '\3'})
        Seed("sound_library_folder", juce::String("tree-") + juce::String(int(mode)),
             std::string(1, mode) + Fuzz::JoinFrames(tree));

    // Operation sequences: an opcode (write 0, import 1, import a file 2, buffer 3, rename 4, tag 5, untag 6,
    // metadata 7, delete 8, duplicate 9, rebuild 10, set-up 11, restart 12, kill 13, second process 14), then its
    // arguments, each byte taken modulo the number of choices.
    const auto bytes = [](std::initializer_list<int> values)
    {
        std::string text;
        for(const int value : values)
            text.push_back(static_cast<char>(value));
        return text;
    };
    // Three sources: a program (id 2, "Pad", tagged "warm"), bank 8 of two own ids and a positional one, and
    // collection 10 of three items.
    const std::string program = bytes({0, 1, 0, 0, 0, 2, 1, 1, 0, 4, 'b', 'o', 'd', 'y'});
    const std::string bank = bytes({0, 1, 0, 2, 1, 5, 1, 2, 2, 2, 3, 3, 0, 0});
    const std::string collection = bytes({0, 1, 0, 3, 1, 3, 0, 1, 1, 0, 0, 2, 1});
    const std::string sources = bytes({0, 2}) + program + bank + collection;
    const std::string import = bytes({1, 0, 1, 0, 0});                      // copy the sources folder
    const std::string move = bytes({1, 1, 1, 0, 0});                        // move it
    const std::string rows = bytes({2, 2, 200, 0, 3, 1, 0, 1, 5, 2, 0, 0}); // every row, tags "Fat", "fat"
    Seed("sound_library_model", "import-copy", sources + import);
    Seed("sound_library_model", "import-move", sources + move + bytes({10}));
    Seed("sound_library_model", "import-file", sources + bytes({2, 0, 1, 0, 1}));
    const std::string buffer = bytes({1, 0, 3, 2, 2, 1, 4, 3, 'p', 'a', 'd'});
    Seed("sound_library_model", "buffer", bytes({3}) + buffer);
    Seed("sound_library_model", "edits",
         sources + import + bytes({4}) + rows + bytes({5}) + rows + bytes({6}) + rows + bytes({7}) + rows);
    Seed("sound_library_model", "delete-duplicate-rebuild",
         sources + import + bytes({9, 1, 0, 3, 0, 4, 1, 0, 0, 1}) + bytes({8, 0, 0, 1, 0, 0, 0, 0}) + bytes({10}));
    Seed("sound_library_model", "set-up-and-restart", sources + import + bytes({11, 12}) + import);
    Seed("sound_library_model", "links-fifo-folder",
         sources + bytes({0, 3, 0, 1, 0, 9, 0, 1, 0, 8, 0, 1, 0, 6, 0, 0, 0, 1, 0, 7, 0}) + import);
    // A stored sound among the user's files outside the sources, and a symbolic link to it among them, moved.
    Seed("sound_library_model", "link-to-a-users-file-outside-moved",
         bytes({0, 1, 0, 1, 0, 10, 0, 2, 1, 1, 0, 4, 'b', 'o', 'd', 'y', 0, 1, 0, 6, 1, 0}) + move);
    Seed("sound_library_model", "kill-import", sources + bytes({13, 0, 3}) + bytes({0, 1, 0, 0}));
    // A rename, a tag and a delete of every row, each killed before each of its steps in turn: every window of the
    // edit before and after its commit.
    Seed("sound_library_model", "kill-rename-at-each-step", bytes({13, 3, 160}) + rows);
    Seed("sound_library_model", "kill-tag-at-each-step", bytes({13, 4, 160}) + rows);
    Seed("sound_library_model", "kill-delete-at-each-step", bytes({13, 7, 160}) + rows);
    Seed("sound_library_model", "second-set-up", sources + bytes({14, 0, 0, 2}) + bytes({0, 1, 0, 0}));
    // The program alone, moved into the library by a folder import killed before each step in turn: every window of
    // the move before and after its commit, where its source must be at its path or in the library.
    Seed("sound_library_model", "kill-move-at-each-step", bytes({0, 0}) + program + bytes({13, 0, 160, 1, 1, 0, 0}));
    // The library's other calls (opcodes from 240): buffers and object information, exports, a remap and deletes
    // by data type, the preload flag of the imported bank, and a view paged, a kill, failing opens and writes and a
    // second process opened before, each at a step of its run.
    const std::string buffers = bytes({240, 0, 1, 2, 0, 2, 0, 1, 0, 2, 'a', 'b', 1, 3, 1, 0, 0, 0, 8, 2, 0, 1, 'q'});
    const std::string infos = bytes({240, 1, 1, 2, 0, 1, 1, 1, 1, 1, 0, 1, 4, 4, 1, 0, 0, 1, 0, 2});
    Seed("sound_library_model", "calls-buffers-object-information", sources + import + buffers + infos);
    Seed("sound_library_model", "calls-export-remap-delete-type",
         sources + import + bytes({240, 4, 1, 0, 2, 2, 0, 0, 0, 1, 3}) + bytes({240, 3, 2, 0, 0, 1, 1, 2, 3, 2, 6}) +
             bytes({240, 2, 1, 0, 4}));
    // A remap that rewrites a user's multisample set: the set (one zone, bank 5's first multisample) as a buffer,
    // then a remap of a multisample the sets reference to a name bank 5 carries.
    Seed("sound_library_model", "calls-remap-of-a-set",
         bytes({3, 1, 2, 2, 0, 0, 1, 0}) + bytes({240, 3, 0, 4, 0, 4, 0}));
    // The same remap over two sets that share that multisample (the second also references bank 5's other one),
    // imported as buffers together: the remap rewrites both files in one run.
    Seed("sound_library_model", "calls-remap-of-two-sets",
         bytes({240, 0, 1, 1, 2, 2, 7, 0, 1, 0, 2, 3, 6, 0, 2, 0, 1}) + bytes({240, 3, 0, 4, 0, 4, 0}));
    // The remap of the one set in a child killed as `calls-killed` kills (before its 4th step, which it ends before).
    Seed("sound_library_model", "calls-killed-remap-of-a-set",
         bytes({3, 1, 2, 2, 0, 0, 1, 0}) + bytes({240, 7, 3, 3, 0, 4, 0, 4, 0}));
    // A rename of sounds whose stored messages carry the name inside, which the model reads: a multisample set and a
    // scale as buffers, then every row renamed "Renamed"; a rename that left the old name inside fails `model`.
    Seed("sound_library_model", "rename-of-names-inside",
         bytes({3, 1, 2, 2, 0, 0, 1, 0}) + bytes({3, 1, 3, 3, 1, 0, 1, 0}) + bytes({4, 0, 2, 0, 0, 0, 0, 0}));
    Seed("sound_library_model", "calls-preload", sources + import + bytes({240, 5, 1, 1, 240, 5, 1, 0}));
    Seed("sound_library_model", "calls-paged-view", sources + bytes({240, 6, 0, 3, 2, 0, 1, 0, 0}));
    // A rename of every row paused at its third step, its file staged and not committed, while the view is paged:
    // each file read is the one before the rename.
    Seed("sound_library_model", "calls-paged-view-before-a-commit", bytes({240, 6, 3, 2, 0}) + rows);
    Seed("sound_library_model", "calls-killed", sources + import + bytes({240, 7, 1, 3, 1, 2, 0, 1, 1, 1, 1, 0, 1, 4}));
    Seed("sound_library_model", "calls-failing-io",
         sources + import + bytes({240, 8, 2, 0, 5, 1, 0, 0, 0, 3}) + bytes({240, 8, 6, 1, 9, 0, 1, 0}) +
             bytes({240, 8, 0, 2, 7, 0, 0, 2, 0, 1, 0, 2, 1, 2}));
    Seed("sound_library_model", "calls-torn-journal",
         bytes({0, 1}) + program + bank + bytes({240, 10, 0, 5, 0, 1, 3, 1, 0, 1, 0, 0}));
    // A duplicate of every row killed just after its commit, then a table's page of the database overwritten; a move
    // of the sources whose power goes before its 11th step; the first user's sound's file cut short behind the
    // library's back, then read, exported, renamed and duplicated.
    Seed("sound_library_model", "calls-damaged-duplicate", bytes({240, 248, 1, 0, 70, 0, 0, 2, 0, 0, 0, 0, 0}));
    Seed("sound_library_model", "calls-power-loss",
         bytes({0, 1}) + program + bank + bytes({240, 249, 0, 10, 1, 1, 0, 0}));
    Seed("sound_library_model", "calls-tampered-file", bytes({240, 250, 0, 0, 3, 0}));
    // The move of `kill-move-at-each-step` whose power goes before each step in turn: the state after each loss, where
    // a source renamed before the journal that names it was synced is lost.
    Seed("sound_library_model", "calls-power-loss-of-a-move-at-each-step",
         bytes({0, 0}) + program + bytes({240, 249, 0, 160, 1, 1, 0, 0}));
    // A sound's third version whose run is read while a second waits for a file that cannot be replaced: the read
    // lists the waiting runs at the run's third step (before its commit, at its 12th) and opens the file at its 14th
    // (after the placement of the third version's file), and lists at its 13th (after the commit) and opens at its
    // 14th.
    Seed("sound_library_model", "calls-paused-read", bytes({240, 251, 0, 2, 10}));
    Seed("sound_library_model", "calls-paused-read-after-the-commit", bytes({240, 251, 0, 12, 0}));
    // The row-id mark raised by one id from here on (lowered to the highest id given), two buffers whose ids pass
    // it (each run raising it before its commit), then the database removed and set up: only those raises keep the
    // rebuild's ids above the buffers'.
    Seed("sound_library_model", "library-mark-raised-before-each-commit",
         bytes({240, 245, 255, 0}) + bytes({3, 1, 2, 2, 0, 0, 1, 0}) + bytes({3, 1, 3, 3, 1, 0, 1, 0}) +
             bytes({200, 2, 3, 0, 0, 0, 0, 0}));
    // A duplicate of every row killed at its commit, then the record of its commit removed from the database: the
    // copies' rows stand, and neither the record nor the journal's mark tells of the commit.
    Seed("sound_library_model", "calls-lost-commit", bytes({240, 246, 0, 0, 2, 0, 0, 0, 0, 0}));
    // A rename of every row killed at its commit, then its database removed: the rebuild cannot tell whether the run
    // committed, so the new versions are set aside, out of the folders the rebuild reads.
    Seed("sound_library_model", "calls-lost-edit", bytes({240, 247, 0, 0, 2, 0, 0, 0, 2}));
    // A program and bank 8 moved with their folder, the bank file's staged file (renamed; the program, rewritten, is
    // copied) exchanged for a file of the user's right after its rename, the run then failing: the source's path
    // never gets the other file.
    Seed("sound_library_model", "calls-swapped-source",
         bytes({0, 1}) + program + bank + bytes({240, 253, 0, 1, 0, 0, 0}));
    // The program made a byte longer than its header declares, then imported as a file: refused.
    Seed("sound_library_model", "calls-long-source", bytes({0, 0}) + program + bytes({240, 254, 0, 0, 0}));
    // The library's folder and database around its runs (the call byte 245, then the operation). Ids of three rows
    // read, then the rows rebuilt on request, the database removed, or a table's page overwritten, then a rename, a
    // delete and an export by the ids held: refused, or the very sounds.
    const std::string three = bytes({2, 0, 3, 0, 4, 0, 5}); // the rows at positions 3-5
    Seed("sound_library_model", "library-held-ids",
         bytes({240, 245, 0, 0, 0, 0, 0}) + three + bytes({0, 0, 0, 0}) + bytes({240, 245, 0, 3, 0, 0, 2}) + three +
             bytes({0, 0, 0, 0}) + bytes({240, 245, 0, 1, 64, 0, 3, 1, 1}) + three);
    // A new sound as a buffer killed at its commit, its database removed; the same as an object's save; a buffer
    // again, three of the database's table pages overwritten.
    const std::string newSound = bytes({1, 0, 2, 0, 0, 0}); // a program of a user's UUID without a row
    Seed("sound_library_model", "library-lost-new-sound",
         bytes({240, 245, 1, 0, 2, 0, 0, 0}) + newSound + bytes({240, 245, 1, 0, 2, 0, 0, 1, 1, 0, 3, 0, 0, 0}) +
             bytes({240, 245, 1, 0, 0, 64, 2, 0, 1, 0, 4, 0, 0, 0}));
    // The same buffer and object's save, their database removed, the new sound's folder a link while the set-up
    // rebuilds: the run is left for later, and the set-up after the rebuild keeps the sound.
    Seed("sound_library_model", "library-lost-new-sound-kept-later",
         bytes({240, 245, 1, 0, 2, 0, 0, 2}) + newSound + bytes({240, 245, 1, 0, 2, 0, 0, 3, 1, 0, 3, 0, 0, 0}));
    // A user's sound's folder replaced by a link outside, then the sound (the row at position 4) exported; a free
    // sound's folder, then a buffer of that sound; the sounds' folder, then a rename of every row; the library folder,
    // then set-up.
    Seed("sound_library_model", "library-linked-folder",
         bytes({240, 245, 2, 0, 0, 4, 0, 1, 0, 0, 4}) + bytes({240, 245, 2, 0, 2, 0}) + newSound +
             bytes({240, 245, 2, 1, 0, 1, 0, 2, 0, 0, 0, 0, 0}) + bytes({240, 245, 2, 2, 0, 5}));
    // A rename of every row killed at its commit, a move of a program and a bank killed before each step in turn,
    // each in a child that opened the library under another path, moved back before set-up.
    Seed("sound_library_model", "library-moved-library",
         bytes({0, 1}) + program + bank + bytes({240, 245, 3, 3, 192, 0, 2, 0, 0, 0, 0, 0}) +
             bytes({240, 245, 3, 0, 160, 1, 1, 0, 0}));
    // A move of a program and a bank killed after its first rename, its journal then removed, renamed to another
    // run's name, or cut in half.
    for(const int loss : {0, 1, 2})
        Seed("sound_library_model", juce::String("library-lost-journal-") + juce::String(loss),
             bytes({0, 1}) + program + bank + bytes({240, 245, 4, 0, 0, loss, 128, 1, 1, 0, 0}));
    // A program written and moved with its folder as the power goes before each step in turn.
    Seed("sound_library_model", "library-moved-written", bytes({240, 245, 5, 0}));
    // The row-id mark raised by one id from here on, the closed database copied aside, a buffer of a new sound, then
    // the database put back from the copy and the rows rebuilt: the copy's table remembers only the ids given before
    // the buffer, so only the mark's raise before the buffer's commit keeps the rebuild's ids above the buffer's.
    Seed("sound_library_model", "library-restored-copy-after-a-raised-mark",
         bytes({240, 245, 255, 0}) + bytes({240, 245, 254, 0}) + newSound);
    // The mark garbled with the database removed and set up; then the mark removed, emptied, garbled, 0, lowered to
    // 1, negative, a FIFO, 2^63-1 and past it, each alone and the rows rebuilt here: the rebuild's ids pass every id
    // given, and the mark is written again above them.
    {
        std::string losses = bytes({240, 245, 253, 2, 0});
        for(int loss = 0; loss < 9; ++loss)
            losses += bytes({240, 245, 253, loss, 1});
        Seed("sound_library_model", "library-lost-mark", losses);
    }
    // Objects saved by row ids held before a rebuild: the first user's sound by its own old id after a rebuild on
    // request; a new sound by the first old id after the database was removed; without a rebuild, that sound by its
    // own id (written) and by another row's id (refused).
    const std::string firstUsers = bytes({1, 0, 0, 0, 0, 0}); // a program of the first user's sound
    Seed("sound_library_model", "library-old-id-save",
         bytes({240, 245, 252, 0, 0, 0, 0, 0}) + firstUsers + bytes({240, 245, 252, 0, 3, 0, 0, 0}) + newSound +
             bytes({240, 245, 252, 4, 0, 0, 0, 0}) + firstUsers + bytes({240, 245, 252, 4, 0, 0, 0, 1}) +
             firstUsers);
    // A copy import of a written program, a buffer of a new sound and an object's save of another, each killed at
    // its commit, its commit record then garbled so that the file still opens: the set-up keeps each new sound.
    Seed("sound_library_model", "library-garbled-commit",
         bytes({0, 0}) + program + bytes({240, 245, 251, 2, 0, 1, 0, 0}) + bytes({240, 245, 251, 0, 1, 0, 3, 0, 0, 0}) +
             bytes({240, 245, 251, 1, 1, 0, 4, 0, 0, 0}));
    Seed("sound_library_model", "calls-second-open",
         sources + bytes({240, 9, 0, 2, 3, 0, 1, 0, 0, 0, 1, 0, 0}) + bytes({0, 1, 0, 0}));
    // The states around the library's runs (opcodes 200-239, then the state), each in its simplest form: reads at
    // the commit of a delete of the first row; a tag paused at its first step while the lock file goes and a second
    // process sets up; the background check of an undamaged database; a buffer whose first step call fails; a
    // folder import synced at every file; one version of a sound waiting behind a folder at its path.
    const std::string tag = bytes({0, 2, 0, 0, 1, 0, 0, 0}); // every row, tag "warm"
    Seed("sound_library_model", "states-read-at-commit", bytes({200, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
    Seed("sound_library_model", "states-lock-replaced", bytes({200, 1, 2, 0, 0, 0}) + tag);
    Seed("sound_library_model", "states-damaged-setup", bytes({200, 2, 0, 0, 0, 2, 0, 0}));
    // A set-up killed inside its rebuild, once its table is made: of a removed database (the rows come from the
    // files), and of one cut short (moved aside first).
    Seed("sound_library_model", "states-damaged-setup-killed-in-its-rebuild", bytes({200, 2, 3, 0, 0, 0, 226, 0}));
    Seed("sound_library_model", "states-damaged-setup-killed-in-its-recovery", bytes({200, 2, 2, 0, 0, 0, 226, 0}));
    Seed("sound_library_model", "states-failing-call", bytes({200, 3, 2, 0, 0}) + buffer);
    // A rename of every row whose 9th step call, a placement after its commit, fails: its file waits for the
    // set-up, and the rename, committed, answers success.
    Seed("sound_library_model", "states-failing-call-of-a-rename-after-its-commit", bytes({200, 3, 3, 8, 0, 0, 2}));
    Seed("sound_library_model", "states-small-batches", sources + bytes({200, 4, 0, 0}) + import);
    Seed("sound_library_model", "states-blocked-path", bytes({200, 5, 0, 0, 2, 0}));
    // Two versions of a sound waiting behind the folder, read through the committed-file lookup after each; and a
    // buffer imported over a user's sound (every other byte 0) whose journal is made random bytes at its commit.
    Seed("sound_library_model", "states-blocked-path-two-versions", bytes({200, 5, 0, 0, 1, 0, 1}));
    Seed("sound_library_model", "states-garbled-journal", bytes({200, 246, 0, 0, 1}));
}
} // namespace

int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    output = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::Result made = output.createDirectory();
    if(made.failed())
    {
        std::fprintf(stderr, "cannot make the corpus folder %s: %s\n", output.getFullPathName().toRawUTF8(),
                     made.getErrorMessage().toRawUTF8());
        return 1;
    }
    Fuzz::ApplicationEnvironment& environment = Fuzz::Environment();
    SeedFiles(environment);
    SeedMessages();
    SeedSettings(environment);
    SeedSoundLibrary();
    if(missingSeeds > 0)
    {
        std::fprintf(stderr, "%d seeds missing from %s\n", missingSeeds, output.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
