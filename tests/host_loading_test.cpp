// Loading checks, the command line and scripts: damaged modules and bad input end in a clear
// message, never in a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "host_fixture.h"
#include "output/draw.h"
#include "test_gauge_records.h"

namespace gaugetest {
namespace {

using gaugehost::Gauge;
using gaugehost::ModuleImage;

// Keeps every record of the hosttest gauge a patch may touch, to be put back after the patch.
void keep_records(Restore& restore, Records& r) {
  // Saves the linkage record because the "gauge header outside the module" row rewrites its first
  // gauge pointer; the header is saved next for the rows that change element_list, gauge_name,
  // gauge_callback, header_version and the mouse rectangles.
  restore.keep(r.linkage, sizeof(ModuleLinkage));
  restore.keep(r.header, sizeof(GaugeHeader));
  // Five rectangles' worth of bytes are kept from the start of mouse_rects; the rows here patch
  // rectangles 1 and 2.
  restore.keep(r.header->mouse_rects, 5 * sizeof(MouseRect));
  // One size per chain element, in chain order (static image, moving image, icon, needle, string),
  // so each element is saved with the size of the record it really is.
  const std::size_t sizes[] = {sizeof(StaticImageElement), sizeof(MovingImageElement), sizeof(IconElement),
                               sizeof(NeedleElement), sizeof(StringElement)};
  for (std::size_t i = 0; i < r.chain.size(); ++i) restore.keep(r.chain[i], sizes[i]);
}

// A callback that lives in the test program, not in the module, so its address lies outside the
// module's code.
double GAUGE_ABI HostSideCallback(ElementHeader*) { return 0.0; }
// A valid two-point calibration table kept in host memory; only its location makes the needle
// record bad.
NonlinearityPoint HostTable[2] = {{.point = {0, 0}, .value = 0.0}, {.point = {1, 1}, .value = 1.0}};
// A one-cell element_list in host memory; the row that uses it fills the cell with a real element,
// so the only fault left is where the cell lies.
ElementHeader* HostCell[1] = {nullptr};
// A zeroed gauge header in host memory, for the row that points the linkage's first gauge at it.
GaugeHeader HostHeader{};

// Each test starts and ends on a freshly reset simulator, as HostTest does in SetUp and TearDown.
class DamagedModule : public HostTest {};

// Each row patches one record of the loaded hosttest module in place, loads the module again, and
// expects a GaugeError whose message holds every listed part.
TEST_F(DamagedModule, IsRefusedWithAClearMessage) {
  // Indices into Records::chain, in the order the chain lists the hosttest elements.
  enum { Background, Tape, Lamp, Needle, Readout };
  // A named patch and the parts its refusal message must contain.
  struct Row {
    const char* name;
    std::function<void(Records&)> patch;
    std::vector<std::string> message;  // every part must appear
  };
  const Row rows[] = {
      {"chain loops back", [](Records& r) { r.chain[Readout]->next_list = r.chain[Background]->next_list; },
       {"element chain loops", "element 5"}},
      {"element_list cell outside the module",
       [](Records& r) {
         // The cell holds the real first element, so the walk itself would be fine if the cell
         // were inside the module.
         HostCell[0] = r.chain[Background];
         // Points the header's element_list at the host-side cell.
         r.header->element_list = HostCell;
       },
       {"element_list cell lies outside the module"}},
      {"gauge header outside the module", [](Records& r) { r.linkage->gauges[0] = &HostHeader; },
       {"gauge header lies outside the module"}},
      {"gauge name outside the module", [](Records& r) { r.header->gauge_name = "host text"; },
       {"gauge name is not a text inside the module"}},
      {"calibration table outside the module", [](Records& r) { r.at<NeedleElement>(Needle).nonlinearity = HostTable; },
       {"element 3", "calibration table lies outside the module"}},
      {"empty calibration table", [](Records& r) { r.at<NeedleElement>(Needle).nonlinearity_count = 0; },
       {"calibration table of 0 points"}},
      {"callback into module data",
       [](Records& r) { r.at<NeedleElement>(Needle).value_callback = reinterpret_cast<ElementCallback>(r.chain[Tape]); },
       {"element 3 (needle", "value_callback does not point into the module's code"}},
      {"callback into host code", [](Records& r) { r.at<IconElement>(Lamp).value_callback = HostSideCallback; },
       {"element 2 (icon", "value_callback does not point into the module's code"}},
      {"null callback", [](Records& r) { r.at<MovingImageElement>(Tape).y_callback = nullptr; },
       {"y_callback is null"}},
      {"gauge callback null", [](Records& r) { r.header->gauge_callback = nullptr; }, {"gauge_callback is null"}},
      {"unknown element kind", [](Records& r) { r.chain[Lamp]->element_kind = 3; }, {"unknown element kind 3"}},
      {"missing bitmap", [](Records& r) { r.chain[Needle]->resource_id = 0x1700; }, {"bitmap 0x1700", "missing"}},
      {"icon frame beyond the bitmaps", [](Records& r) { r.at<IconElement>(Lamp).frame_count = 4; },
       {"bitmap 0x1203", "missing"}},
      {"malformed bitmap", [](Records& r) { r.chain[Needle]->resource_id = 0x1400; }, {"bitmap 0x1400", "malformed"}},
      {"unknown mouse rectangle kind", [](Records& r) { r.header->mouse_rects[1].rect_kind = 7; },
       {"mouse rectangle 1 at +0x", " has unknown kind 7"}},
      {"mouse function into module data",
       [](Records& r) { r.header->mouse_rects[2].mouse_function = reinterpret_cast<MouseFunction>(r.chain[Lamp]); },
       {"mouse rectangle 2", "mouse_function does not point into the module's code"}},
      {"wrong header version", [](Records& r) { r.header->header_version = 700; },
       {"header_version 700, expected 800"}},
  };
  // Rows run one after another on the same module, so each row's patch must be undone before the
  // next row loads.
  for (const Row& row : rows) {
    // A second handle keeps the module mapped while the host's handle goes, so the records can
    // be put back.
    auto keeper = ModuleImage::open(test_gauge_path());
    // Locates the hosttest records inside the mapping held by keeper, where the patch writes.
    Records records = records_of(*keeper);
    // Declared after keeper, so it is destroyed first and writes the saved bytes back while keeper
    // still keeps the module mapped.
    Restore restore;
    // Saved before the patch, so the bytes put back are the unpatched ones.
    keep_records(restore, records);
    // The load below opens the same module file and is expected to find these patched records.
    row.patch(records);
    try {
      // If this load succeeds the row has failed; ADD_FAILURE does not stop the test, so the
      // remaining rows still run.
      auto gauge = Gauge::load(ModuleImage::open(test_gauge_path()));
      ADD_FAILURE() << row.name << ": loaded";
    } catch (const gaugehost::GaugeError& e) {
      // Each part is searched for on its own, so their order in the message is not checked.
      for (const std::string& part : row.message) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << row.name << ": " << e.what();
      }
    }
  }
  // And the module is whole again.
  auto gauge = Gauge::load(test_gauge_path());
  // Five elements again shows that every byte the rows patched was put back once the keeper handle
  // was gone.
  EXPECT_EQ(gauge->elements().size(), 5u);
}

// A new, empty folder of this process for one test.
std::filesystem::path temp_folder(const std::string& name) {
  // The process id in the name keeps test processes that run at the same time apart.
  const auto folder =
      std::filesystem::path(::testing::TempDir()) / ("gaugehost_" + name + "_" + std::to_string(getpid()));
  // Cleared first, so files left by an earlier run with the same process id cannot change what the
  // test sees.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Runs the host program as a separate process through cli() and checks its status and output.
class CommandLine : public HostTest {};

// For each row: the exit status, the "gaugehost: " prefix on standard error, the expected text,
// and a usage line exactly when the status is 2.
TEST_F(CommandLine, BadInputGivesMessageAndFailure) {
  const auto folder = temp_folder("cli");
  // A text file named like a shared library, so the host has to look at the bytes and not at the
  // name.
  const std::string text_file = (folder / "notes.so").string();
  std::ofstream(text_file) << "these are notes, not a module\n";
  const std::string gauge = test_gauge_path();
  // The no_linkage module and the lights module are the native builds; the lights gauge gives the
  // picture too large to make at zoom 64.
  const std::string no_linkage = module_path("no_linkage", Build::native);
  const std::string lights = module_path("orvikpwrlts", Build::native);
  const std::string fifo = (folder / "pipe").string();
  // A named pipe: opening it for reading would wait for a writer, so the rows that use it expect a
  // refusal by file type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Status 2 for a command line that does not say what to do (the command's usage follows the
  // message), 1 for input that cannot be used.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    // Expected exit status: 2 for a command line that cannot be understood, 1 for input that
    // cannot be used.
    int code;
  };
  // Some limits traced: 0x100000000 is 2^32, one past the largest 32-bit token; 1e-400 is below
  // the smallest double; 100000001 is one more than the allowed 100000000 updates; 750 x 64 =
  // 48000 and 528 x 64 = 33792 give the too-large picture.
  const std::vector<Row> rows = {
      {"missing file", {"run", (folder / "absent.gau").string()}, "absent.gau", 1},
      {"text file", {"run", text_file}, "notes.so", 1},
      {"a folder", {"run", folder.string()}, "a folder, not a module file", 1},
      {"a device", {"inspect", "/dev/zero"}, "not a regular file", 1},
      {"no Linkage", {"run", no_linkage}, "exports no Linkage", 1},
      {"inspect a text file", {"inspect", text_file}, "notes.so", 1},
      {"value not a number", {"run", gauge, "--set", "6=abc"}, "value \"abc\"", 2},
      {"value with trailing junk", {"run", gauge, "--set", "6=1.5x"}, "value \"1.5x\"", 2},
      {"value too small", {"run", gauge, "--set", "6=1e-400"}, "value \"1e-400\" is too small", 2},
      {"token not a number", {"run", gauge, "--set", "six=1"}, "token \"six\"", 2},
      {"token too large", {"run", gauge, "--set", "0x100000000=1"}, "token \"0x100000000\"", 2},
      {"set without =", {"run", gauge, "--set", "6"}, "TOKEN=VALUE", 2},
      {"negative click", {"run", gauge, "--click", "-5,3"}, "coordinate \"-5\"", 2},
      {"click without comma", {"run", gauge, "--click", "5"}, "X,Y", 2},
      {"click not numeric", {"run", gauge, "--click", "a,b"}, "coordinate \"a\"", 2},
      {"negative updates", {"run", gauge, "--updates", "-1"}, "--updates \"-1\"", 2},
      {"too many updates", {"run", gauge, "--updates", "100000001"}, "from 0 to 100000000", 2},
      {"zoom zero", {"run", gauge, "--png", "x.png", "--zoom", "0"}, "zoom \"0\"", 2},
      {"bad backdrop", {"run", gauge, "--backdrop", "zz0000"}, "colour \"zz0000\"", 2},
      {"option without value", {"run", gauge, "--set"}, "--set needs a value", 2},
      {"unknown option", {"run", gauge, "--fast"}, "unknown option \"--fast\"", 2},
      {"unknown command", {"rnu", gauge}, "unknown command \"rnu\" (did you mean run?)", 2},
      {"help on no command", {"help", "rnu"}, "unknown command \"rnu\" (did you mean run?)", 2},
      {"help on two commands", {"help", "run", "fly"}, "help takes one command", 2},
      {"run alone", {"run"}, "run needs a module", 2},
      {"inspect alone", {"inspect"}, "inspect takes one module", 2},
      {"play alone", {"play"}, "play takes one script", 2},
      {"validate alone", {"validate"}, "validate needs a module", 2},
      {"an option of another program", {"run", "--version"}, "unknown option \"--version\"", 2},
      {"a mistyped option before the module", {"run", "--jsno", gauge}, "unknown option \"--jsno\"", 2},
      {"a short word that is no option", {"inspect", "-x", gauge}, "unknown option \"-x\"", 2},
      {"two modules", {"run", gauge, gauge}, "run takes one module, not also", 2},
      {"two scripts", {"play", text_file, text_file}, "play takes one script", 2},
      {"missing script", {"play", (folder / "absent.txt").string()}, "cannot open script", 1},
      {"script is a folder", {"play", folder.string()}, "is a folder, not a file", 1},
      {"script is a device", {"play", "/dev/zero"}, "is a device, not a regular file", 1},
      {"script is a pipe", {"play", fifo}, "is a pipe, not a regular file", 1},  // and nothing waits on it
      {"module is a pipe", {"run", fifo}, "not a regular file", 1},
      {"picture too large to make", {"run", lights, "--png", (folder / "big.png").string(), "--zoom", "64"},
       "750 x 528 pixels at zoom 64 would be 48000 x 33792", 1},
      {"picture to a full device", {"run", gauge, "--png", "/dev/full"}, "cannot write /dev/full", 1},
      {"--update without --expect", {"run", gauge, "--update"}, "--update and --tolerance go with --expect", 2},
      {"tolerance out of range", {"run", gauge, "--expect", folder.string(), "--tolerance", "256"},
       "--tolerance \"256\" is not a whole number from 0 to 255", 2},
      {"nothing stored to expect", {"run", gauge, "--expect", (folder / "none").string()}, "no stored frames in", 1},
  };
  for (const Row& row : rows) {
    // Each row starts its own host process with empty standard input.
    const CliResult result = cli(row.args);
    EXPECT_EQ(result.code, row.code) << row.name;
    // rfind with a start of 0 only matches at the very beginning, so this checks a prefix.
    EXPECT_EQ(result.err.rfind("gaugehost: ", 0), 0u) << row.name << ": " << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << row.name << ": " << result.err;
    // The usage text is printed for status 2 rows and never for status 1 rows.
    EXPECT_EQ(result.err.find("usage: ") != std::string::npos, row.code == 2) << row.name << ": " << result.err;
  }
}

// For every command, --help and help COMMAND print the same usage to standard output, and every
// bracketed option has a line that describes it.
TEST_F(CommandLine, HelpAndVersionGoToStandardOutput) {
  for (const char* command : {"run", "play", "inspect", "panel", "fly", "serve", "record", "validate"}) {
    const CliResult result = cli({command, "--help"});
    EXPECT_EQ(result.code, 0) << command;
    // Usage starts at the first byte of standard output, with the command's name.
    EXPECT_EQ(result.out.rfind(std::string("usage: gaugehost ") + command, 0), 0u) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
    const CliResult asked = cli({"help", command});
    EXPECT_EQ(asked.code, 0) << command;
    EXPECT_EQ(asked.out, result.out) << command << ": help COMMAND prints what COMMAND --help does";
    // Every option of the usage has a line of its own, and there is an example to copy.
    const std::string usage = result.out.substr(0, result.out.find("\n\n"));
    // Each "[--" in the usage opens an option; the search resumes one past the last hit.
    for (std::size_t at = usage.find("[--"); at != std::string::npos; at = usage.find("[--", at + 1)) {
      // The option name runs from after '[' to the first space or ']'; for example "[--zoom N]"
      // gives "--zoom".
      const std::string option = usage.substr(at + 1, usage.find_first_of(" ]", at) - at - 1);
      // A described option has a line indented by two spaces, starting with its name and a space.
      EXPECT_NE(result.out.find("\n  " + option + " "), std::string::npos) << command << " " << option;
    }
    // The example to copy is a line indented by two spaces that starts with "gaugehost" and the
    // command.
    EXPECT_NE(result.out.find("\n  gaugehost " + std::string(command) + " "), std::string::npos) << result.out;
  }
  // The top-level help lists commands on lines indented by two spaces.
  const CliResult help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* command : {"run", "play", "inspect", "panel", "fly", "serve", "validate"}) {
    EXPECT_NE(help.out.find("\n  " + std::string(command) + " "), std::string::npos) << command << " in\n" << help.out;
  }
  // help with no command prints exactly what --help prints.
  EXPECT_EQ(cli({"help"}).out, help.out);
  const CliResult version = cli({"--version"});
  EXPECT_EQ(version.code, 0);
  // The version is compared byte for byte, trailing newline included.
  EXPECT_EQ(version.out, "gaugehost 1.0.0.0\n");
}

// An unknown command word gets status 2 and a suggestion only when some command is close enough.
TEST_F(CommandLine, AMistypedCommandSuggestsTheNearestOne) {
  struct Row {
    // The word given as the command.
    const char* word;
    const char* nearest;  // nullptr: too far from every command to guess
  };
  // "Fly" differs from "fly" only in case and still gets the suggestion; "xyzzy", "x" and the long
  // repeated word get none.
  const Row rows[] = {
      {"rnu", "run"},        {"panle", "panel"}, {"valdiate", "validate"}, {"serv", "serve"},
      {"inpsect", "inspect"}, {"Fly", "fly"},    {"xyzzy", nullptr},        {"x", nullptr},
      {"runrunrunrunrunrunrun", nullptr},
  };
  for (const Row& row : rows) {
    const CliResult result = cli({row.word});
    EXPECT_EQ(result.code, 2) << row.word;
    // Built as the exact first line of standard error, newline included, so any extra text on that
    // line fails.
    const std::string message = "gaugehost: unknown command \"" + std::string(row.word) + "\"" +
                                (row.nearest ? std::string(" (did you mean ") + row.nearest + "?)" : "") + "\n";
    EXPECT_EQ(result.err.rfind(message, 0), 0u) << row.word << ": " << result.err;
    // The general usage follows the message.
    EXPECT_NE(result.err.find("usage: gaugehost COMMAND"), std::string::npos) << row.word;
  }
}

// One run with many options: a token set by hex number to nan, text from 12.5, two clicks, JSON
// state and a zoomed PNG of the last frame.
TEST_F(CommandLine, RunPrintsStateAndDrawsTheLastFrame) {
  const auto folder = temp_folder("run");
  const std::string png = (folder / "run.png").string();
  std::filesystem::remove(png);
  // Token 7 set to 12.5 is expected back as the text "12"; 0x6 shows that tokens are read in hex
  // as well.
  const CliResult result = cli({"run", test_gauge_path(), "--set", "0x6=nan", "--set", "7=12.5", "--updates", "3",
                                "--click", "45,40", "--click", "53,37", "--json", "--png", png, "--zoom", "3",
                                "--backdrop", "202020"});
  ASSERT_EQ(result.code, 0) << result.err;
  // With --json the state is one line: the only newline is the last character.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
  for (const char* part : {"\"value\":\"nan\"", "\"text\":\"12\"", "\"key_events\":[[501,0],[502,0]]",
                           "\"named\":{\"hosttest_clicks\":1}", "\"refreshed\":[9]"}) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part << " in " << result.out;
  }
  ASSERT_TRUE(std::filesystem::exists(png));
  // 64 x 48 at zoom 3.
  std::ifstream file(png, std::ios::binary);
  // A PNG starts with an 8-byte signature and the IHDR chunk's length and type, so width sits in
  // bytes 16 to 19 and height in 20 to 23, both big-endian.
  unsigned char header[24];
  file.read(reinterpret_cast<char*>(header), sizeof header);
  // 64 x 3 = 192.
  EXPECT_EQ((header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19]), 192);
  // 48 x 3 = 144.
  EXPECT_EQ((header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23]), 144);

  // Options read wherever they stand: before the module as after it.
  const CliResult first = cli({"run", "--json", "--set", "7=12.5", test_gauge_path()});
  // Options given before the module are read as well.
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("\"text\":\"12\""), std::string::npos) << first.out;

  // Without --json the state is printed as text with a header line.
  const CliResult human = cli({"run", test_gauge_path()});
  ASSERT_EQ(human.code, 0) << human.err;
  EXPECT_NE(human.out.find("gauge hosttest, 5 elements"), std::string::npos) << human.out;
}

// A shipped preview held to its stored frame (gauges/stabilator/previews, as golden-previews.sh
// runs it): one pixel of the stored picture one level off fails the run, pictured; --update stores
// the same bytes again, its options included.
TEST_F(CommandLine, RunHoldsItsLastFrameToAStoredPreview) {
  // module_path gives an empty path where the .gau build is missing, and the test is skipped then.
  const std::string stab = module_path("orvikstab", Build::gau);
  if (stab.empty()) GTEST_SKIP() << missing_message("orvikstab", Build::gau);
  // Found from this source file's folder: its parent's parent holds gauges/stabilator/previews.
  const auto stored =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "gauges" / "stabilator" / "previews" / "stab_75";
  // Works on a copy, so changing a frame and running --update never touches the stored preview.
  const auto copy = temp_folder("preview") / "stab_75";
  std::filesystem::copy(stored, copy);
  // Every run sets token 61 to 75, makes two updates on a dark backdrop and compares with the
  // copy; extra options are appended.
  const auto run = [&](std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"run", stab, "--set", "61=75", "--updates", "2", "--backdrop", "202020",
                                  "--expect", copy.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli(args);
  };
  const CliResult same = run();
  ASSERT_EQ(same.code, 0) << same.out << same.err;
  // Unchanged frames give the summary line and status 0.
  EXPECT_EQ(same.out, "all 1 frames match " + copy.string() + "\n");

  // One pixel one level more green.
  const std::string picture = (copy / "frame0001.png").string();
  gaugehost::Image changed = gaugehost::read_png(picture, 1 << 20);
  // The pixel that is changed by one level.
  const int x = 70, y = 150;
  // Four bytes per pixel, row by row, with green at offset 1: (150 x width + 70) x 4 + 1.
  uint8_t& green = changed.rgba[(static_cast<std::size_t>(y) * changed.width + x) * 4 + 1];
  // Moves one level toward the middle, so 255 becomes 254 and 0 becomes 1, never wrapping.
  green = static_cast<uint8_t>(green < 128 ? green + 1 : green - 1);
  gaugehost::write_png(changed, picture);
  // The same run now finds exactly one pixel one level off and fails with status 1.
  const CliResult differs = run();
  EXPECT_EQ(differs.code, 1) << differs.err;
  EXPECT_EQ(differs.out, "1 of 1 frames differ (first: frame 0001, 1 pixels, at most 1 levels); pictures in " +
                             (copy / "diff").string() + "\n");
  // The difference picture marks each differing pixel in pure red.
  const gaugehost::Image difference = gaugehost::read_png((copy / "diff" / "frame0001-difference.png").string(), 1 << 20);
  // Counts the red pixels over the whole picture; exactly one is expected, at the changed place.
  int red = 0;
  for (int py = 0; py < difference.height; ++py) {
    for (int px = 0; px < difference.width; ++px) red += rgb_at(difference, px, py) == 0xFF0000;
  }
  EXPECT_EQ(red, 1);
  EXPECT_EQ(rgb_at(difference, x, y), 0xFF0000u);

  // --update writes the frame, states and options again from this run.
  const CliResult updated = run({"--update"});
  ASSERT_EQ(updated.code, 0) << updated.err;
  auto bytes = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // The rewritten files match the stored originals byte for byte, which also undoes the changed
  // pixel.
  for (const char* file : {"frame0001.png", "states.jsonl", "options.txt"}) {
    EXPECT_EQ(bytes(copy / file), bytes(stored / file)) << file;
  }
  // A run that stores its frames leaves no diff folder.
  EXPECT_FALSE(std::filesystem::exists(copy / "diff"));
}

// The options a preview's frames were made with are stored beside them: `run MODULE --expect DIR`
// alone runs with them, a command line that gives its own runs with those alone, --update stores
// what it ran with, and an options file that cannot be used stops the run, naming its line.
TEST_F(CommandLine, RunTakesTheOptionsStoredWithItsFrames) {
  // Skipped where the .gau build is missing.
  const std::string stab = module_path("orvikstab", Build::gau);
  if (stab.empty()) GTEST_SKIP() << missing_message("orvikstab", Build::gau);
  const auto stored =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "gauges" / "stabilator" / "previews" / "stab_75";
  const auto folder = temp_folder("stored-options");
  const auto copy = folder / "stab_75";
  // Reads the copy's options.txt whole.
  const auto options = [&] {
    std::ifstream file(copy / "options.txt");
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // Truncates, so a case's text replaces the whole stored file.
  const auto write_options = [&](const std::string& text) { std::ofstream(copy / "options.txt", std::ios::trunc) << text; };
  const std::string header =
      "# The options these frames were made with, one a line, paths from this folder (written\n"
      "# by --update): `gaugehost run MODULE --expect THIS_FOLDER` runs with them when it is given none.\n";
  struct Case {
    const char* name;
    std::string options_file;         // "" leaves the stored one
    std::vector<std::string> given;   // besides the module and --expect
    int code;
    const char* out;                  // in the summary line, or the message for a refusal
  };
  // With "-" as options_file the copy's options.txt is removed, so the run has only the command
  // line's options.
  const Case cases[] = {
      {"the stored options alone", "", {}, 0, "all 1 frames match"},
      {"the same options given", "", {"--set", "61=75", "--updates", "2", "--backdrop", "202020"}, 0,
       "all 1 frames match"},
      // Given options replace the stored ones whole: the backdrop is not taken from the file.
      {"other options given", "", {"--set", "61=75", "--updates", "2"}, 1, "1 of 1 frames differ"},
      {"no options file: the command line's (none)", "-", {}, 1, "1 of 1 frames differ"},
      {"an option frames are not stored with", header + "gaugehost run\n--png x.png\n", {}, 1,
       "options.txt:4: \"--png x.png\" is not an option run's frames are stored with"},
      {"a flight's options", header + "gaugehost fly\n../flight.txt\n", {}, 1,
       "options.txt:3: frames stored by \"gaugehost fly\", not by gaugehost run"},
      {"an option without its value", header + "gaugehost run\n--set\n", {}, 1, "options.txt:4: --set has no value"},
  };
  // Each case gets a fresh copy, so an options file written by one case never reaches the next.
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(stored, copy);
    if (c.options_file == "-") {
      std::filesystem::remove(copy / "options.txt");
    } else if (!c.options_file.empty()) {
      write_options(c.options_file);
    }
    std::vector<std::string> args{"run", stab, "--expect", copy.string()};
    args.insert(args.end(), c.given.begin(), c.given.end());
    const CliResult result = cli(args);
    EXPECT_EQ(result.code, c.code) << c.name << "\n" << result.out << result.err;
    // A summary goes to standard output and a refusal to standard error, so both are searched.
    EXPECT_NE((result.out + result.err).find(c.out), std::string::npos) << c.name << "\n" << result.out << result.err;
  }

  // --update stores the options it ran with, the command line's when it gives any, and keeps the
  // stored ones when it gives none; a path is stored from the folder.
  std::filesystem::remove_all(folder);
  // Starts again from a clean copy of the stored preview.
  std::filesystem::create_directories(folder);
  std::filesystem::copy(stored, copy);
  // A token-name file naming token 61 "stab", so --set can use the name.
  std::ofstream(folder / "names.cfg") << "[Tokens]\nstab = 61, 1, 0, , 0, 150\n";
  // --png is given but, as the cases above show, is not an option frames are stored with.
  const CliResult updated =
      cli({"run", stab, "--expect", copy.string(), "--update", "--tokens", (folder / "names.cfg").string(), "--set",
           "stab=150", "--click", "3,4", "--png", (folder / "x.png").string()});
  ASSERT_EQ(updated.code, 0) << updated.err;
  // The token file is stored relative to the copy folder, as ../names.cfg, and --png is left out.
  EXPECT_EQ(options(), header + "gaugehost run\n--tokens ../names.cfg\n--set stab=150\n--click 3,4\n");
  // An --update with no options keeps the options already stored.
  ASSERT_EQ(cli({"run", stab, "--expect", copy.string(), "--update"}).code, 0);
  EXPECT_EQ(options(), header + "gaugehost run\n--tokens ../names.cfg\n--set stab=150\n--click 3,4\n");
  // A plain run now takes the stored options, token file included, and matches the frames just
  // written.
  const CliResult again = cli({"run", stab, "--expect", copy.string()});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  // Not stored: a line break would end the option's line.
  const CliResult broken = cli({"run", stab, "--expect", copy.string(), "--update", "--set", "61=1\n--click"});
  EXPECT_EQ(broken.code, 2) << broken.out << broken.err;
  EXPECT_NE(broken.err.find("has a line break"), std::string::npos) << broken.err;
}

// Inspect describes every record of the hosttest gauge, and lists the tokens its elements read.
TEST_F(CommandLine, InspectListsEveryRecord) {
  const CliResult result = cli({"inspect", test_gauge_path()});
  ASSERT_EQ(result.code, 0) << result.err;
  for (const char* part : {"gauge \"hosttest\"", "[3] needle", "value 100", "at (32, 12), -90.00 deg",
                           "y_min 100, y_max 200", "3 frames", "font \"Glass Gauge\", weight 800",
                           "child: box (40, 36, 10, 8), cursor 5, mouse_flags 0x20000000, mouse_function +0x"}) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part << " in\n" << result.out;
  }
  // The tokens the elements read, each with its readers and what it moves there; alone with
  // --tokens.
  const std::string catalogue =
      "tokens read by the elements (a callback may read more, and hide elements by any):\n"
      "  3 (0x3): [1] moving image up and down\n  4 (0x4): [2] icon frame\n  6 (0x6): [3] needle value\n"
      "  7 (0x7): [4] string text\n";
  // The token list gives each token in decimal and hex with the index and part of each element
  // that reads it.
  EXPECT_NE(result.out.find(catalogue), std::string::npos) << result.out;
  const CliResult tokens = cli({"inspect", "--tokens", test_gauge_path()});
  ASSERT_EQ(tokens.code, 0) << tokens.err;
  // With --tokens the output is only the module line and that list.
  EXPECT_EQ(tokens.out, "module " + test_gauge_path() + ", gauge \"hosttest\"\n" + catalogue);
}

// A script of commands, run in order, with its output read line by line.
TEST_F(CommandLine, ScriptRunsCommandsInOrder) {
  const auto folder = temp_folder("script");
  const std::string png = (folder / "frame.png").string();
  std::filesystem::remove(png);
  // The module path relative to the script's folder, so the load line checks that paths are
  // resolved from the script.
  const auto module = std::filesystem::relative(test_gauge_path(), folder).string();
  std::ofstream(folder / "good.txt") << "# a whole session\n"
                                     << "load " << module << "   # relative to the script\n"
                                     << "set 6 50\n"
                                     << "update 2\n"
                                     << "click 45 40\n"
                                     << "state\n"
                                     << "service 255\n"
                                     << "restart\n"
                                     << "update\n"
                                     << "state\n"
                                     << "render " << png << " --zoom 2\n"
                                     << "end\n";
  // Output is one JSON line for each state command.
  const CliResult result = cli({"play", (folder / "good.txt").string()});
  ASSERT_EQ(result.code, 0) << result.err;
  std::istringstream lines(result.out);
  std::string first, second, rest;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, rest);
  // The first state shows the set value and the key event from the click.
  EXPECT_NE(first.find("\"value\":50"), std::string::npos) << first;
  EXPECT_NE(first.find("\"key_events\":[[501,0]]"), std::string::npos) << first;
  // After restart and one more update the key events are empty, while the click count in the named
  // values is still 1.
  EXPECT_NE(second.find("\"key_events\":[]"), std::string::npos) << second;
  EXPECT_NE(second.find("\"hosttest_clicks\":1"), std::string::npos) << second;
  // Only two state commands, so there is no third line.
  EXPECT_TRUE(rest.empty());
  // The render command wrote its picture.
  EXPECT_TRUE(std::filesystem::exists(png));
}

// Each bad script fails with its file name and the number of the line at fault.
TEST_F(CommandLine, ScriptErrorsNameTheLine) {
  const auto folder = temp_folder("bad_script");
  struct Row {
    const char* name;
    std::string script;
    std::string message;
  };
  const std::string load = "load " + test_gauge_path() + "\n";
  const Row rows[] = {
      {"bad value", load + "# fine so far\nset 6 abc\n", ":3: value \"abc\""},
      {"unknown command", load + "fly 3\n", ":2: unknown command \"fly\""},
      {"negative click", load + "click -1 4\n", ":2: coordinate \"-1\""},
      {"too many operands", load + "update 1 2\n", ":2: \"update\" takes 0 to 1 operands"},
      {"no gauge loaded", "update\n", ":1: no gauge is loaded"},
      {"update after end", load + "end\nupdate\n", ":3: no gauge is loaded"},
      {"missing module", "\nload absent.gau\n", ":2: "},
  };
  for (const Row& row : rows) {
    const auto path = folder / "bad.txt";
    // The same file is rewritten for each row; an ofstream truncates it first.
    std::ofstream(path) << row.script;
    const CliResult result = cli({"play", path.string()});
    EXPECT_NE(result.code, 0) << row.name;
    // The message starts with the file name, then ":line:".
    EXPECT_NE(result.err.find("bad.txt" + row.message), std::string::npos) << row.name << ": " << result.err;
  }
}

}  // namespace
}  // namespace gaugetest
