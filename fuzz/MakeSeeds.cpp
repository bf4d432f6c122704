// Writes the fuzz targets' starting corpora: media from the fixture generator for the input and
// SWF targets, option sequences for the dispatcher and the option-line parser.
//   quorlane-fuzz-seeds CORPUS_DIR   (makes CORPUS_DIR/{input,swf,options,taskoptions})
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineRuntime.h"
#include "Fixtures.h"

namespace fs = std::filesystem;
using namespace quorlane;

namespace {

// Binary mode writes the "\n" and "\r" in the seeds unchanged; trunc replaces a seed from an
// earlier run; a file that cannot be opened is skipped without any report.
void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Takes its own copy and changes only the length, to 0.3 seconds, so the seed clips stay small and
// the caller's spec is untouched.
fixtures::ClipSpec shortClip(fixtures::ClipSpec clipSpec)
{
    clipSpec.seconds = 0.3;
    return clipSpec;
}

}  // namespace

// Exits with 2 on wrong usage, 1 when a media file cannot be made, and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    // Stays alive for the whole of main, across every fixture call below.
    EngineRuntime runtime;
    const fs::path root = argv[1];
    // "work" receives the generator's outputs; only the copies in the other folders remain once it
    // is removed at the end.
    for (const char* sub : {"input", "swf", "options", "taskoptions", "work"}) fs::create_directories(root / sub);
    const std::string work = (root / "work").string();

    try {
        fixtures::ClipSpec swfAudio;
        swfAudio.name = "sound.swf";
        swfAudio.layout = "a";
        fixtures::ClipSpec swfMovie;
        swfMovie.name = "movie.swf";
        swfMovie.videoCodec = "flv";

        std::vector<fixtures::ClipSpec> media = {
            fixtures::AviClip(), fixtures::Mp4Clip(),       fixtures::MkvClip(),        fixtures::MovClip(),
            fixtures::TsClip(),  fixtures::AsfClip(),       fixtures::FlvClip(),        fixtures::AudioOnlyClip(),
            swfAudio,            swfMovie,                  fixtures::NonSquareClip(),
        };
        // Numbers the input copies in the order of media: the clip at index 3, made as a file
        // ending in ".mov", becomes "clip3.mov".
        int n = 0;
        for (const fixtures::ClipSpec& clipSpec : media) {
            const std::string made = fixtures::MakeClip(work, shortClip(clipSpec));
            fs::copy_file(made, root / "input" / ("clip" + std::to_string(n++) + fs::path(made).extension().string()),
                          fs::copy_options::overwrite_existing);
            // SWF files also go into the swf corpus under their generated name, so each one is in
            // both folders.
            if (fs::path(made).extension() == ".swf")
                fs::copy_file(made, root / "swf" / fs::path(made).filename(), fs::copy_options::overwrite_existing);
        }
        // Saved as "truncated.mp4" in the input corpus, whatever name the generator gives it.
        const std::string truncated = fixtures::MakeBroken(work, fixtures::Broken::Truncated);
        fs::copy_file(truncated, root / "input" / "truncated.mp4", fs::copy_options::overwrite_existing);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // Option sequences as a preset or a command line would give them.
    const std::vector<std::string> options = {
        "f=flv\nb=500000\nr=25\ns=320x240\nacodec=libmp3lame\nar=22050\nab=64000\nac=1\n",
        "target=pal-vcd\nt=00:00:05.5\nss=1.5\nmetadata=title=x\naspect=16:9\n",
        "croptop=8\ncropbottom=8\npadleft=16\npadright=16\npadcolor=255\nvcodec=mpeg4\nqscale=3\n",
        "map=0:0\nmap=0:1\nmap_meta_data=0:0\nitsscale=1.5\nitsoffset=-2\ntimestamp=now\n",
        "g=12\nbf=2\nflags=+qpel\nme_method=epzs\nvtag=FLV1\nintra_matrix=8,16,19,22\nsameq\nshortest\n",
        "vn\nan\nsn\ncopyts\nxerror\nvsync=2\nasync=1\nmuxdelay=0.7\nmuxpreload=0.5\nfs=20000\n",
        "vcodec=copy\nvbsf=h264_mp4toannexb\nabsf=aac_adtstoasc\npix_fmt=yuv420p\nsample_fmt=s16\n",
        "vfilters=scale=80:60,hflip\nalang=eng\nslang=fre\nstag=text\natag=mp4a\ntop=1\ndc=9\n",
        "pass=1\nt=3000000\nloop_output=2\nvol=512\nnewvideo\nnewaudio\nnewsubtitle\n",
    };
    // Nine files, seq0 to seq8, one option a line, "name=value" or a bare name.
    for (size_t i = 0; i < options.size(); ++i) writeText(root / "options" / ("seq" + std::to_string(i)), options[i]);

    // Option lines and record fields as a task's caller writes them.
    const std::vector<std::string> lines = {
        "Format=flv\nVideoBitrate=500000\nFrameRate=25\nFrameSize=320x240\nAudioSampleRate=22050\n",
        "StartOffsetMs=2500\nDurationMs=3000\nHookRanges=1000-2000, 5000-4000\nTimestamp=45000.5\n",
        "ExtraOptions=g=12\r\nb=300000\rPadColor=-2147483643\nTarget=1\nTargetNorm=2\nMuxDelay=0.7\n",
        "Title=x\nAuthor=y\nYear=2001\nTrack=3\nGenre=z\nCropTop=8\nPadLeft=16\nAudioVolume=300\n",
        "  \r\ng=250\nqmin=2\n\n\nflags=+global_header\nProgramId=1\nStartOffsetUs=1500000\n",
    };
    // Five files, lines0 to lines4; they contain CR and CRLF endings, blank lines and a line of
    // spaces.
    for (size_t i = 0; i < lines.size(); ++i) writeText(root / "taskoptions" / ("lines" + std::to_string(i)), lines[i]);

    // Runs only after every copy is made, because each copy reads from this folder.
    fs::remove_all(root / "work");
    return 0;
}
