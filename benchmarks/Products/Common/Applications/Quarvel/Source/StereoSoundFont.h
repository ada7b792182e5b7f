#pragma once
// A SoundFont 2 file with one preset: one stereo sample (a linked left and right sample, panned hard left and right),
// looped from `loopStart` to its end, played on every key at its recorded rate transposed by `coarseTune`
// semitones. The anchor benchmarks load it into FluidSynth, so that both synthesizers play the same data.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Orvane::Benchmark
{
class SoundFontWriter
{
public:
    // `left` and `right` hold the frames of the two channels.
    static std::string Stereo(const std::vector<int16_t>& left, const std::vector<int16_t>& right, int sampleRate,
                              uint32_t loopStart, int coarseTune = 0)
    {
        constexpr uint32_t kPadding = 46; // zero points the format asks for after each sample
        const uint32_t frames = static_cast<uint32_t>(left.size());

        std::string sampleData;
        for(const auto* channel : {&left, &right})
        {
            for(int16_t value : *channel)
                Word(sampleData, static_cast<uint16_t>(value));
            sampleData.append(2 * kPadding, '\0');
        }

        std::string phdr;
        PresetHeader(phdr, "Stereo", 0, 0);
        PresetHeader(phdr, "EOP", 0, 1);
        std::string pbag;
        Word(pbag, 0), Word(pbag, 0);
        Word(pbag, 1), Word(pbag, 0);
        std::string pgen;
        Word(pgen, 41), Word(pgen, 0); // instrument 0
        Word(pgen, 0), Word(pgen, 0);
        std::string inst;
        Name(inst, "Stereo"), Word(inst, 0);
        Name(inst, "EOI"), Word(inst, 2);
        std::string ibag;
        Word(ibag, 0), Word(ibag, 0);
        Word(ibag, 5), Word(ibag, 0);
        Word(ibag, 10), Word(ibag, 0);
        std::string igen;
        for(int sample = 0; sample < 2; ++sample)
        {
            Word(igen, 17), Word(igen, static_cast<uint16_t>(sample == 0 ? -500 : 500)); // pan
            Word(igen, 51), Word(igen, static_cast<uint16_t>(coarseTune));               // semitones
            Word(igen, 56), Word(igen, 0);                                               // scale tuning: no key
            Word(igen, 54), Word(igen, 1);                                               // loop continuously
            Word(igen, 53), Word(igen, static_cast<uint16_t>(sample));                   // sample id
        }
        Word(igen, 0), Word(igen, 0);
        const std::string noModulators(10, '\0');
        std::string shdr;
        for(uint32_t sample = 0; sample < 2; ++sample)
        {
            const uint32_t start = sample * (frames + kPadding);
            Name(shdr, sample == 0 ? "Left" : "Right");
            Long(shdr, start), Long(shdr, start + frames), Long(shdr, start + loopStart), Long(shdr, start + frames);
            Long(shdr, static_cast<uint32_t>(sampleRate));
            shdr.push_back(60);                            // original key
            shdr.push_back(0);                             // pitch correction
            Word(shdr, static_cast<uint16_t>(1 - sample)); // the linked sample
            Word(shdr, sample == 0 ? 4 : 2);               // left sample, right sample
        }
        Name(shdr, "EOS");
        shdr.append(26, '\0');

        std::string ifil;
        Word(ifil, 2), Word(ifil, 1);
        const std::string info = "INFO" + Chunk("ifil", ifil) + Chunk("isng", std::string("EMU8000\0", 8)) +
                                 Chunk("INAM", std::string("Anchor\0\0", 8));
        const std::string sdta = "sdta" + Chunk("smpl", sampleData);
        const std::string pdta = "pdta" + Chunk("phdr", phdr) + Chunk("pbag", pbag) + Chunk("pmod", noModulators) +
                                 Chunk("pgen", pgen) + Chunk("inst", inst) + Chunk("ibag", ibag) +
                                 Chunk("imod", noModulators) + Chunk("igen", igen) + Chunk("shdr", shdr);
        return Chunk("RIFF", "sfbk" + Chunk("LIST", info) + Chunk("LIST", sdta) + Chunk("LIST", pdta));
    }

private:
    static void Word(std::string& out, uint16_t value)
    {
        out.push_back(static_cast<char>(value & 0xff));
        out.push_back(static_cast<char>(value >> 8));
    }
    static void Long(std::string& out, uint32_t value)
    {
        Word(out, static_cast<uint16_t>(value & 0xffff));
        Word(out, static_cast<uint16_t>(value >> 16));
    }
    static void Name(std::string& out, const char* name)
    {
        char field[20] = {};
        std::strncpy(field, name, sizeof field - 1);
        out.append(field, sizeof field);
    }
    static void PresetHeader(std::string& out, const char* name, uint16_t preset, uint16_t bag)
    {
        Name(out, name);
        Word(out, preset), Word(out, 0), Word(out, bag);
        Long(out, 0), Long(out, 0), Long(out, 0);
    }
    static std::string Chunk(const char* id, const std::string& body)
    {
        std::string out(id, 4);
        Long(out, static_cast<uint32_t>(body.size()));
        out += body;
        if(body.size() % 2 != 0)
            out.push_back('\0');
        return out;
    }
};
} // namespace Orvane::Benchmark
