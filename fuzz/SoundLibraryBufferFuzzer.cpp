// Stored objects sent as byte buffers, imported as the instrument's service does into a library that already holds
// an installed bank, a collection and a user's sounds: the input is a list of frames, each a buffer. A frame that
// starts with 0xFF is built instead: a stored object whose UUID is chosen among those the library holds (a bank's
// file or multisample, a collection's file or item, a user's sound) or taken from the frame, and whose name and tag
// are the frame's bytes. Whatever the buffers hold, the library and its folders must agree afterwards, and nothing
// that the run did not import may have changed.
#include "SoundLibraryFuzzSupport.h"

namespace
{
std::string BuiltBuffer(const std::string& frame)
{
    const unsigned char choice = frame.size() > 1 ? static_cast<unsigned char>(frame[1]) : 0;
    const unsigned char kind = frame.size() > 2 ? static_cast<unsigned char>(frame[2]) : 0;
    const std::string text = frame.size() > 3 ? frame.substr(3) : std::string();
    VelkProtocolMessage::ObjectInfo info;
    info.set_uuid(Fuzz::UuidBytes(Fuzz::ChosenUuid(choice, Fuzz::Installed::CollectionFile(), choice >> 4, text)));
    info.set_name(text.substr(0, text.size() / 2));
    info.add_tag(text.substr(text.size() / 2));
    return Fuzz::StoredObjectWithInfo(Fuzz::PayloadType(kind), info, text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fuzz::FreshLibrary& fresh = *new Fuzz::FreshLibrary("buffer");
    Orvane::SoundLibrary& library = fresh.SetUp();
    const std::vector<std::string> frames = Fuzz::SplitFrames(data, size);
    Fuzz::RunImports imports;
    for(size_t index = 0; index < frames.size(); ++index)
    {
        const std::string& frame = frames[index];
        Orvane::SoundLibraryBase::ImportOption option;
        option.make_unique = index % 2 == 1;
        Orvane::SoundLibraryBase::ImportResult result;
        const bool built = !frame.empty() && static_cast<unsigned char>(frame[0]) == 0xFF;
        library.ImportFromBuffer(built ? BuiltBuffer(frame) : frame, option, result);
        const Fuzz::RunImports these = Fuzz::ImportsOf(result);
        imports.records.insert(these.records.begin(), these.records.end());
    }
    Fuzz::CheckLibraryConsistency(library);
    Fuzz::CheckNothingElseChanged(library, fresh.Baseline(), imports);
    return 0;
}
