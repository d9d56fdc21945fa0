// Option texts as the application writes them, parsed into one file's record.
#include "option_test_support.h"

#include "mevolt/runtime/errors.h"

namespace mevolt::test {
namespace {

// From EngineTest each test gets an engine with its option table built and the record o
// initialised, and ParseOutput and ParseInput parse a text for out.mp4 or in.avi.
class OptionText : public EngineTest {};

TEST_F(OptionText, DefaultOutputOptionsFillCodecChoicesAndBitRates) {
  // Bit rates go to the codec dictionary with their specifier kept in the key, while -c:a and -c:v
  // go to c_list in text order. -sn sets o.sn and leaves vn at 0.
  ASSERT_EQ(ParseOutput(" -b:a 128k -b:v 800k -c:a libmp3lame -c:v libx264 -threads 2 -sn"), 0);
  EXPECT_EQ(CodecOpt("b:a"), "128k");
  EXPECT_EQ(CodecOpt("b:v"), "800k");
  EXPECT_EQ(CodecOpt("threads"), "2");
  EXPECT_EQ(Items(o.c_list), (SV{{"a", "libmp3lame"}, {"v", "libx264"}}));
  EXPECT_EQ(o.sn, 1);
  EXPECT_EQ(o.vn, 0);
  // A successful parse leaves LastErrMsg empty.
  EXPECT_EQ(engine->LastErrMsg(), "");
}

TEST_F(OptionText, PspRuleSetsFormatRatesAndScale) {
  ASSERT_EQ(ParseOutput(" -b:a 128k -b:v 800k -f psp -ar 24000 -r 15000/1001 -c:a aac -astrict experimental"
                        " -c:v mpeg4 -vf \"scale=320:240\" -sn"),
            0);
  // -f sets o.f, and -ar and -r carry no specifier, so they are stored under an empty one.
  EXPECT_EQ(o.f, "psp");
  EXPECT_EQ(Items(o.ar_list), (IV{{"", 24000}}));
  EXPECT_EQ(Items(o.r_list), (SV{{"", "15000/1001"}}));
  EXPECT_EQ(CodecOpt("astrict"), "experimental");
  EXPECT_EQ(Items(o.c_list), (SV{{"a", "aac"}, {"v", "mpeg4"}}));
  // The quoted -vf value arrives without its quotes and is stored under the v specifier.
  EXPECT_EQ(Items(o.filter_list), (SV{{"v", "scale=320:240"}}));
}

TEST_F(OptionText, FormatRulesOfTheApplication) {
  struct TCase {
    const char* name;
    const char* text;
    SV codecs;
    const char* format;
  } cases[] = {
      {"ipod", " -b:a 128k -b:v 800k -r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4 -vf \"scale=320:240\" -sn",
       {{"a", "aac"}, {"v", "mpeg4"}}, ""},
      {"webm", " -b:a 128k -b:v 800k -f webm -c:a libvorbis -c:v libvpx -sn", {{"a", "libvorbis"}, {"v", "libvpx"}},
       "webm"},
      {"wmv", " -b:a 128k -b:v 800k -c:a wmav2 -c:v wmv2 -sn", {{"a", "wmav2"}, {"v", "wmv2"}}, ""},
      {"divx", " -b:a 128k -b:v 800k -c:a libmp3lame -c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -sn",
       {{"a", "libmp3lame"}, {"v", "mpeg4"}}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is reset per case so c_list does not grow across cases; only the last case's
    // tag_list and strictness remain for the checks after the loop.
    engine->InitFileOptions(&o);
    ASSERT_EQ(ParseOutput(c.text), 0) << engine->LastErrMsg();
    EXPECT_EQ(Items(o.c_list), c.codecs);
    // Only the webm case sets -f; the other cases leave o.f empty.
    EXPECT_EQ(o.f, c.format);
    EXPECT_EQ(o.sn, 1);
  }
  // The last case: DivX writes its tag and strictness.
  EXPECT_EQ(Items(o.tag_list), (SV{{"v", "DIVX"}}));
  EXPECT_EQ(CodecOpt("vstrict"), "unofficial");
}

TEST_F(OptionText, ThreeGpRuleLetTheLaterAudioBitRateWin) {
  ASSERT_EQ(ParseOutput(" -b:a 128k -b:v 800k -b:a 12.2k -ac 1 -ar 8000 -c:a libmp3lame -c:v libx264"
                        " -vf \"scale=128:96\" -threads 2 -sn"),
            0);
  // b:a appears twice, and the later 12.2k replaces the earlier 128k in the codec dictionary.
  EXPECT_EQ(CodecOpt("b:a"), "12.2k");
  // -ac and -ar without a specifier are stored under an empty one.
  EXPECT_EQ(Items(o.ac_list), (IV{{"", 1}}));
  EXPECT_EQ(Items(o.ar_list), (IV{{"", 8000}}));
  EXPECT_EQ(Items(o.filter_list), (SV{{"v", "scale=128:96"}}));
}

TEST_F(OptionText, FilterGraphsInQuotesArriveWhole) {
  const std::string chain = "crop=600:340:20:10,scale=640:360,hflip,hue=b=-10:s=1";
  // The doubled backslash leaves a single one in the string, so the value holds an escaped colon,
  // spaces, semicolons and brackets, and all of them must survive as one filter_list entry.
  const std::string watermark =
      "movie=C\\:/w/logo.png [watermark]; [in] scale=640:360,hue=s=1 [main]; [main] [watermark] "
      "overlay=main_w-overlay_w-10:10 [out]";
  ASSERT_EQ(ParseOutput(" -b:v 800k -vf \"" + chain + "\" -threads 2 -sn"), 0);
  EXPECT_EQ(Items(o.filter_list), (SV{{"v", chain}}));
  // Resetting before the second text leaves only the watermark graph in filter_list.
  engine->InitFileOptions(&o);
  ASSERT_EQ(ParseOutput(" -b:v 800k -vf \"" + watermark + "\" -sn"), 0);
  EXPECT_EQ(Items(o.filter_list), (SV{{"v", watermark}}));
  EXPECT_EQ(o.sn, 1);
}

TEST_F(OptionText, GlobalAndTimedOptionsReachTheirTargets) {
  // -vol, -y, -nostats and -vsync act on the engine rather than on the record, so they are read
  // through Access.
  ASSERT_EQ(ParseOutput(" -b:a 128k -vol 512 -aspect 16:9 -t 12.5 -sample_fmt s16p -y -nostats -vsync cfr"), 0);
  EXPECT_EQ(Access::AudioVolume(*engine), 512);
  EXPECT_EQ(Items(o.aspect_list), (SV{{"", "16:9"}}));
  // Durations are kept in microseconds: 12.5 seconds gives 12500000.
  EXPECT_EQ(o.t, 12500000);
  EXPECT_EQ(Items(o.sample_fmt_list), (SV{{"", "s16p"}}));
  EXPECT_EQ(Access::FileOverwrite(*engine), 1);
  // -nostats brings print_stats from its starting -1 to 0.
  EXPECT_EQ(Access::PrintStats(*engine), 0);
  EXPECT_EQ(Access::VideoSyncMethod(*engine), 1);
}

TEST_F(OptionText, InputOptionsOfTheApplication) {
  ASSERT_EQ(ParseInput(" -f avi -ss 12.5 -vn"), 0);
  EXPECT_EQ(o.f, "avi");
  // -ss is in microseconds like -t. Options absent from the text keep their defaults: t is
  // INT64_MAX, accurate_seek is 1 and muxdelay is 0.7.
  EXPECT_EQ(o.ss, 12500000);
  EXPECT_EQ(o.vn, 1);
  EXPECT_EQ(o.t, INT64_MAX);
  EXPECT_EQ(o.accurate_seek, 1);
  EXPECT_FLOAT_EQ(o.muxdelay, 0.7f);
}

TEST_F(OptionText, UnknownOptionFailsInStrictMode) {
  TLogCapture log;
  // Halting is on by default, so an unknown option stops the parse with AVERROR_OPTION_NOT_FOUND.
  // LastErrMsg joins the message and the error text with CRLF, and the message is also logged.
  EXPECT_EQ(ParseOutput(" -b:v 800k -foo 12"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(engine->LastErrMsg(), "Unrecognized option \"foo\".\r\nOption not found");
  EXPECT_TRUE(log.Contains("Unrecognized option \"foo\".")) << log.All();
  // File names never travel in the text: "-i" is no option of this language.
  engine->InitFileOptions(&o);
  EXPECT_EQ(ParseOutput(" -i in.avi"), AVERROR_OPTION_NOT_FOUND);
}

TEST_F(OptionText, UnknownOptionIsSkippedInTolerantMode) {
  TLogCapture log;
  // In tolerant mode the unknown -foo is logged, its value 12 is then logged as an invalid token
  // and skipped, and the options on both sides are still applied with no error left.
  engine->SetHaltOnInvalidOption(false);
  EXPECT_EQ(ParseOutput(" -b:v 800k -foo 12 -c:a aac"), 0);
  EXPECT_EQ(CodecOpt("b:v"), "800k");
  EXPECT_EQ(Items(o.c_list), (SV{{"a", "aac"}}));
  EXPECT_TRUE(log.Contains("Unrecognized option \"foo\".")) << log.All();
  EXPECT_TRUE(log.Contains("Invalid option \"12\" found while parsing options, ignore")) << log.All();
  EXPECT_EQ(engine->LastErrMsg(), "");
}

TEST_F(OptionText, StrayTokensAndMissingArguments) {
  struct TCase {
    const char* text;
    int result;
    const char* message;
  } cases[] = {
      {" -b:v 800k foo -c:a aac", AVERROR(EINVAL),
       "Failed to parse options on \"foo\"\r\nInvalid argument / Invalid data found when processing input"},
      {" -b:v 800k \"\"", AVERROR(EINVAL),
       "Failed to parse options\r\nInvalid argument / Invalid data found when processing input"},
      {" -c:v libx264 -ss", AVERROR(EINVAL),
       "Missing argument for option \"ss\".\r\nInvalid argument / Invalid data found when processing input"},
  };
  // Both the record and the last message are cleared per case, so each message checked belongs to
  // that case only: a bare word, an empty quoted token, and an option missing its argument at the
  // end of the text.
  for (const TCase& c : cases) {
    engine->InitFileOptions(&o);
    engine->ClearLastErrMsg();
    EXPECT_EQ(ParseOutput(c.text), c.result) << c.text;
    EXPECT_EQ(engine->LastErrMsg(), c.message) << c.text;
  }
  // Tolerant mode reads "foo" as a stray token and keeps going.
  engine->SetHaltOnInvalidOption(false);
  engine->InitFileOptions(&o);
  // In tolerant mode the option after the stray token still lands.
  EXPECT_EQ(ParseOutput(" -b:v 800k foo -c:a aac"), 0);
  EXPECT_EQ(Items(o.c_list), (SV{{"a", "aac"}}));
}

TEST_F(OptionText, InputOnlyOptionOnAnOutputIsRefused) {
  // -itsoffset is input-only, so on an output file the parse fails with EINVAL, and the message
  // quotes the option's help text and names the file.
  EXPECT_EQ(ParseOutput(" -itsoffset 2"), AVERROR(EINVAL));
  EXPECT_EQ(engine->LastErrMsg(),
            "Option itsoffset (set the input ts offset) cannot be applied to output file out.mp4 -- you are trying "
            "to apply an input option to an output file or vice versa. Move this option before the file it belongs "
            "to.\r\nInvalid argument / Invalid data found when processing input");
  engine->InitFileOptions(&o);
  // The reverse also holds: the output-only -shortest is refused on an input file.
  EXPECT_EQ(ParseInput(" -shortest"), AVERROR(EINVAL));
  EXPECT_NE(engine->LastErrMsg().find("cannot be applied to input file in.avi"), std::string::npos);
}

TEST_F(OptionText, NoPrefixClearsBooleans) {
  ASSERT_EQ(ParseInput(" -noautorotate x"), AVERROR(EINVAL));  // x is a stray token of its own
  engine->SetHaltOnInvalidOption(false);
  engine->InitFileOptions(&o);
  // In tolerant mode the stray x is skipped. The no prefix sets a boolean to 0, so autorotate gets
  // an entry of 0 under an empty specifier and accurate_seek drops from its default 1.
  ASSERT_EQ(ParseInput(" -noautorotate x -noaccurate_seek"), 0);
  EXPECT_EQ(Items(o.autorotate_list), (IV{{"", 0}}));
  EXPECT_EQ(o.accurate_seek, 0);
}

TEST_F(OptionText, BadValuesRaiseTheParsersMessage) {
  struct TCase {
    const char* text;
    const char* message;
  } cases[] = {
      {" -ar abc", "Expected integer for \"ar\" but found \"abc\""},
      {" -fs 1e3", "Expected int64 for \"fs\" but found \"1e3\""},
      {" -muxdelay x", "Expected float for \"muxdelay\" but found \"x\""},
      {" -q:v high", "Expected double for \"q:v\" but found \"high\""},
      {" -t abc", "Invalid duration specification for \"t\": \"abc\""},
  };
  for (const TCase& c : cases) {
    engine->InitFileOptions(&o);
    // Bad numbers throw FFmpegException carrying the parser's message instead of returning a code;
    // ADD_FAILURE reports a case that did not throw.
    try {
      ParseOutput(c.text);
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const FFmpegException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  engine->InitFileOptions(&o);
  // The accepted forms: 0x10 is read as hexadecimal 16, $100 as hexadecimal 256, and 1:30 as 90
  // seconds, which is 90000000 microseconds.
  ASSERT_EQ(ParseOutput(" -ar 0x10 -fs $100 -q:a 2.5 -t 1:30"), 0);
  EXPECT_EQ(Items(o.ar_list), (IV{{"", 16}}));
  EXPECT_EQ(o.fs, 256);
  EXPECT_EQ(o.q_list.at(0).u, 2.5);
  EXPECT_EQ(o.t, 90000000);
}

TEST_F(OptionText, LibraryOptionsLandInTheFileGroup) {
  // Library options written in the text land in the file's group o.group, not in the engine's own
  // TFFOptions.
  ASSERT_EQ(ParseOutput(" -threads 2 -strict experimental -flags +global_header -flags +low_delay"
                        " -sws_flags lanczos -movflags +faststart -dither_method triangular"),
            0);
  EXPECT_EQ(CodecOpt("threads"), "2");
  EXPECT_EQ(CodecOpt("strict"), "experimental");
  EXPECT_EQ(FormatOpt("strict"), "experimental");
  EXPECT_EQ(CodecOpt("flags"), "+global_header+low_delay");
  EXPECT_EQ(Value(o.group->sws_dict, "sws_flags"), "lanczos");
  // Next to sws_flags, the scaler dictionary also keeps its default flags entry, bicubic.
  EXPECT_EQ(Value(o.group->sws_dict, "flags"), "bicubic");
  EXPECT_EQ(FormatOpt("movflags"), "+faststart");
  EXPECT_EQ(Value(o.group->swr_opts, "dither_method"), "triangular");
  // The engine's own dictionaries start fresh for what comes next.
  EXPECT_EQ(Value(Access::Options(*engine).CodecOpts(), "threads"), "<none>");
}

// A thread count is read as the libraries read it: a suffix, an exponent or
// hexadecimal does not slip a count past the ceiling that the plain number meets.
TEST_F(OptionText, ThreadCountsAboveTheCeilingAreRefusedHoweverWritten) {
  struct TCase {
    const char* text;
    const char* message;  // empty: accepted
  } cases[] = {
      {" -threads 1025", "-threads 1025 is above the ceiling of 1024 threads per codec"},
      {" -threads 1M", "-threads 1M is above the ceiling of 1024 threads per codec"},
      {" -threads 1e6", "-threads 1e6 is above the ceiling of 1024 threads per codec"},
      {" -threads 0x401", "-threads 0x401 is above the ceiling of 1024 threads per codec"},
      {" -threads 2Ki", "-threads 2Ki is above the ceiling of 1024 threads per codec"},
      {" -threads:v 1e4", "-threads 1e4 is above the ceiling of 1024 threads per codec"},
      {" -threads 1e999", "-threads 1e999 is above the ceiling of 1024 threads per codec"},
      {" -filter_threads 0x401", "-filter_threads 0x401 is above the ceiling of 1024 threads per filter graph"},
      {" -filter_threads 5000", "-filter_threads 5000 is above the ceiling of 1024 threads per filter graph"},
      {" -threads 1024", ""},
      {" -threads 1Ki", ""},
      {" -threads 0x400", ""},
      {" -threads auto", ""},
      {" -filter_threads 1024", ""},
  };
  // Every value is evaluated as a number before the ceiling check: 1M and 1e6 are 1000000, 0x401
  // is 1025 and 2Ki is 2048, all above 1024. 1Ki and 0x400 are exactly 1024, and auto is accepted
  // as a word.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    engine->InitFileOptions(&o);
    const int ret = ParseOutput(c.text);
    // An empty message marks a value that must parse with result 0.
    if (!*c.message) {
      EXPECT_EQ(ret, 0) << engine->LastErrMsg();
      continue;
    }
    EXPECT_EQ(ret, AVERROR(EINVAL));
    // Only the start of LastErrMsg is compared, because the error text follows after it; for
    // -threads:v the message still says -threads.
    EXPECT_EQ(engine->LastErrMsg().substr(0, std::string(c.message).size()), c.message) << engine->LastErrMsg();
  }
}

TEST_F(OptionText, ScalerGeometryOptionsAreRefused) {
  // LastErrMsg joins three parts with CRLF: the scaler's refusal, the parser's note naming the
  // option and its argument, and the error text.
  EXPECT_EQ(ParseOutput(" -srcw 100"), AVERROR(EINVAL));
  EXPECT_EQ(engine->LastErrMsg(),
            "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt "
            "options\r\nError parsing option \"srcw\" with argument \"100\".\r\n"
            "Invalid argument / Invalid data found when processing input");
}

TEST_F(OptionText, LogLevelTakesEffectBeforeTheRestOfTheText) {
  TLogCapture log(llInfo);
  // -loglevel is written last, but its level is applied before the other options are parsed, so
  // the capture, set at info level, already receives the lines logged while b is parsed.
  ASSERT_EQ(ParseOutput(" -b:v 800k -c:v libx264 -loglevel debug"), 0);
  EXPECT_EQ(GlobalLogger().LogLevel(), llDebug);
  // Had the level changed only when its turn came, these would be missing.
  EXPECT_TRUE(log.Contains("Parsing the options.")) << log.All();
  EXPECT_TRUE(log.Contains("matched as option \"b\"")) << log.All();
}

TEST_F(OptionText, LogLevelTexts) {
  TRERuvade& logger = GlobalLogger();
  struct TCase {
    const char* arg;
    int result;
    TLogLevel level;
    bool skip_repeated;
  } cases[] = {
      {"repeat+info", 0, llInfo, false}, {"warning", 0, llWarning, true}, {"quiet", 0, llQuiet, true},
      {"24", 0, llWarning, true},        {"99", 0, llTrace, true},        {"repeat", 0, llTrace, false},
      // Level words in any letter case, and signed numbers, as the logger takes them.
      {"Debug", 0, llDebug, true},       {"+40", 0, llVerbose, true},     {"-9", 0, llQuiet, true},
  };
  for (const TCase& c : cases) {
    // SetLogLevelText is called without a record, and bit 1 of LogFlags is the skip-repeated flag
    // that the repeat word clears. For example, 24 gives warning and 99 gives trace, while repeat
    // alone keeps trace from the case before and only clears the bit.
    EXPECT_EQ(Access::SetLogLevelText(*engine, nullptr, "loglevel", c.arg), c.result) << c.arg;
    EXPECT_EQ(logger.LogLevel(), c.level) << c.arg;
    EXPECT_EQ((logger.LogFlags() & 1) != 0, c.skip_repeated) << c.arg;
  }
  // An unknown word returns EINVAL, and the message lists the level words, one per CRLF-ended
  // line.
  EXPECT_EQ(Access::SetLogLevelText(*engine, nullptr, "loglevel", "loud"), AVERROR(EINVAL));
  EXPECT_EQ(Access::Options(*engine).LastOptionErrorText,
            "Invalid loglevel \"loud\". Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n\"fatal\"\r\n"
            "\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n\"debug\"\r\n\"trace\"\r\n");
}

TEST_F(OptionText, OptionsFromTheTaskRecordAreAccepted) {
  // The switches of the task record, such as -Join and -VideoHookBitsPixel 24, parse without
  // error, and the -b:v after them still lands.
  ASSERT_EQ(ParseOutput(" -Join -VideoHookBitsPixel 24 -VideoInputHook -hide_banner -b:v 800k"), 0);
  EXPECT_EQ(CodecOpt("b:v"), "800k");
}

TEST_F(OptionText, EmptyTextAppliesOnlyThePresets) {
  // With an empty text only the presets apply; <CRLF> separates preset lines, and vcodec sets the
  // v entry of c_list.
  ASSERT_EQ(ParseOutput("", "vcodec=libx264<CRLF>crf=23"), 0);
  EXPECT_EQ(Items(o.c_list), (SV{{"v", "libx264"}}));
  EXPECT_EQ(CodecOpt("crf"), "23");
}

TEST_F(OptionText, ApplyNamedOptionActsLikeWrittenText) {
  // ApplyNamedOption returns 1 when it consumed the value and 0 for a switch that takes none.
  EXPECT_EQ(Access::ApplyNamedOption(*engine, &o, "c:v", "libx264"), 1);
  EXPECT_EQ(Access::ApplyNamedOption(*engine, &o, "shortest", "0"), 0);  // a boolean is switched on whatever the text
  // The no prefix turns shortest back off after the call above switched it on.
  EXPECT_EQ(Access::ApplyNamedOption(*engine, &o, "noshortest", ""), 0);
  EXPECT_EQ(Access::ApplyNamedOption(*engine, &o, "sn", ""), 0);
  EXPECT_EQ(Items(o.c_list), (SV{{"v", "libx264"}}));
  EXPECT_EQ(o.shortest, 0);
  EXPECT_EQ(o.sn, 1);
  // An unknown name returns EINVAL with its message in LastOptionErrorText, and so does an option
  // that needs a value but gets an empty one.
  EXPECT_EQ(Access::ApplyNamedOption(*engine, &o, "bogus", "1"), AVERROR(EINVAL));
  EXPECT_EQ(Access::Options(*engine).LastOptionErrorText, "Unrecognized option \"bogus\"");
  EXPECT_EQ(Access::ApplyNamedOption(*engine, &o, "f", ""), AVERROR(EINVAL));
  EXPECT_EQ(Access::Options(*engine).LastOptionErrorText, "Missing argument for option \"f\"");
}

TEST_F(OptionText, FileRecordStartsFromItsDefaultsEachTime) {
  ASSERT_EQ(ParseOutput(" -t 5 -c:v copy -map_chapters 1 -streamid 0:33"), 0);
  // ReleaseFileOptions followed by InitFileOptions must bring back every default, whatever the
  // previous text set.
  engine->ReleaseFileOptions(&o);
  engine->InitFileOptions(&o);
  EXPECT_EQ(o.t, INT64_MAX);
  EXPECT_EQ(o.to, INT64_MAX);
  EXPECT_EQ(o.fs, INT64_MAX);
  EXPECT_EQ(o.ss, AV_NOPTS_VALUE);
  EXPECT_EQ(o.map_chapters, INT_MAX);
  EXPECT_TRUE(o.c_list.empty());
  EXPECT_TRUE(o.streamid_list.empty());
  // The group points back at the engine's file_opts, whose codec dictionary no longer holds the
  // b:v set before.
  EXPECT_EQ(o.group, &Access::Options(*engine).Foctx.file_opts);
  EXPECT_EQ(Value(o.group->codec_opts, "b:v"), "<none>");
}

TEST_F(OptionText, EngineStartsWithItsDefaults) {
  EXPECT_FLOAT_EQ(Access::AudioDriftThreshold(*engine), 0.1f);
  EXPECT_FLOAT_EQ(Access::DtsDeltaThreshold(*engine), 10.0f);
  EXPECT_FLOAT_EQ(Access::DtsErrorThreshold(*engine), 108000.0f);
  EXPECT_EQ(Access::AudioVolume(*engine), 256);
  EXPECT_EQ(Access::VideoSyncMethod(*engine), -1);
  EXPECT_EQ(Access::CopyTb(*engine), -1);
  EXPECT_EQ(Access::PrintStats(*engine), -1);
  EXPECT_FLOAT_EQ(Access::MaxErrorRate(*engine), 2.0f / 3.0f);
  EXPECT_TRUE(engine->HaltOnInvalidOption());
  EXPECT_FALSE(Access::JoinMode(*engine));
  EXPECT_EQ(engine->ReadTimeout(), 30000);
  EXPECT_EQ(engine->WriteTimeout(), 30000);
  EXPECT_EQ(Access::InputDuration(*engine), -1);
  EXPECT_EQ(Access::OutputDuration(*engine), -1);
  // The read callback's opaque pointer is the engine itself.
  EXPECT_EQ(Access::ReadCallback(*engine).opaque, engine.get());
  EXPECT_EQ(engine->ReportInterval(), 500000);
  int count = 0;
  // The option table ends at the first entry with a null name, and 182 entries come before it.
  for (const TOptionDef* po = Access::OptionDef(*engine); po->name; ++po) count++;
  EXPECT_EQ(count, 182);
}

}  // namespace
}  // namespace mevolt::test
