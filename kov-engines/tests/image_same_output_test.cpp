// The bytes the image engines write, pinned for sources made here: every source and target pair
// the other image tests use, every EXIF orientation, and the unusual colour layouts (CMYK, CIELab,
// 16-bit, palette, gray with alpha). Fewer tool runs and intermediates must not change a byte of
// them.

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>
#include <vector>

#include "engine_run.hpp"
#include "image_fixtures.hpp"
#include "test_digest.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using namespace kov::test;
namespace fs = std::filesystem;

// Pairs a file with the format the engine is told it has. run_engine_on receives that format
// directly, so it is not worked out from the file.
struct Source {
  fs::path path;
  Format format;
};

// The sources, made once per test in its own folder.
class Sources {
 public:
  // Every source goes into this one folder, under a name built from the caller's name, so two
  // sources in one test need different names.
  explicit Sources(const fs::path& dir) : dir_(dir) {}

  // The returned format is the one passed to make_image, so the engine is always told the format
  // the file was made in. Sizes default to 64 x 48 unless a row asks for another, such as the 1000
  // x 20 wide sources.
  Source plain(const std::string& name, Format format, Look look, std::uint32_t w = 64, std::uint32_t h = 48) {
    return {make_image(dir_, name, format, look, w, h), format};
  }

  // A JPEG (or another format exiftool writes EXIF into) stored with the orientation and an
  // Artist tag.
  Source turned(const std::string& name, Format format, Look look, int orientation) {
    // No size is passed here, so the picture has make_image's own default size, not plain's 64 x
    // 48.
    const fs::path path = make_image(dir_, name, format, look);
    // -n writes the orientation as its number (6, not its text name). -overwrite_original leaves
    // no "_original" copy beside the source that could end up in the folder. The Artist tag gives
    // RemoveMetadata something to take out even when the orientation is 1.
    const auto r = run_command({"exiftool", "-q", "-overwrite_original", "-n",
                                "-Orientation=" + std::to_string(orientation), "-Artist=Kov Tester", path.string()});
    // std::abort, not an ASSERT, because gtest's ASSERT macros only work in functions returning
    // void, and this one returns a Source.
    if (r.status != 0) std::abort();
    return {path, format};
  }

  // Made from a picture of our own, then turned into the format by a vips command.
  Source from_png(const std::string& name, const engines::Picture& picture, Format format,
                  const std::vector<std::string>& vips_args) {
    // The picture is written as a PNG first, so every source made this way starts from the same
    // known pixels whatever the vips step does to them.
    const fs::path base = dir_ / (name + "-base.png");
    write_png_fixture(base, picture);
    // The extension comes from format_identifier, so the file name tells vips which saver to use
    // when OUT is the destination.
    const fs::path out = dir_ / (name + "." + std::string(format_identifier(format)));
    std::vector<std::string> args{"vips"};
    // IN and OUT are placeholders, swapped per argument. For example {"colourspace", "IN", "OUT",
    // "rgb16"} runs vips colourspace <dir>/png16-base.png <dir>/png16.<identifier> rgb16; any
    // other argument passes through unchanged.
    for (const auto& a : vips_args) args.push_back(a == "IN" ? base.string() : a == "OUT" ? out.string() : a);
    // An empty or failed vips run would leave no file to pin, so the test process stops here
    // instead.
    if (run_command(args).status != 0) std::abort();
    return {out, format};
  }

  // CIELab packed into four bands (and five with alpha), as a TIFF.
  Source labq_tiff(const std::string& name, Look look) {
    // An ordinary RGB picture (with alpha when look asks for it) is the starting point; vips then
    // recodes it to LabQ.
    const fs::path base = make_image(dir_, name + "-rgb", Format::Png, look);
    // The LabQ image goes through vips's own .v format between the two commands, so tiffsave
    // receives it still in that coding.
    const fs::path labq = dir_ / (name + ".v");
    const fs::path out = dir_ / (name + ".tif");
    // || short-circuits, so tiffsave never runs on a .v file that colourspace failed to write, and
    // either failure aborts.
    if (run_command({"vips", "colourspace", base.string(), labq.string(), "labq"}).status != 0 ||
        run_command({"vips", "tiffsave", labq.string(), out.string()}).status != 0) {
      std::abort();
    }
    // Only the final .tif is returned; the -rgb PNG and the .v file stay in the folder beside it.
    return {out, Format::Tiff};
  }

  // Three frames of 40 x 30, as a GIF and as a WebP.
  Source animated(Format format) {
    // An anim.gif already in the folder is reused rather than made again, so a GIF and a WebP
    // asked for in the same test come from the same three frames.
    const fs::path gif = fs::exists(dir_ / "anim.gif") ? dir_ / "anim.gif" : make_three_frame_gif(dir_);
    // The GIF itself is the source for Format::Gif; nothing is converted.
    if (format == Format::Gif) return {gif, format};
    const fs::path webp = dir_ / "anim.webp";
    // "[n=-1]" makes vips load every page of the GIF, so all three frames reach the WebP; without
    // it only the first frame would be saved. A second call writes over the same anim.webp.
    if (run_command({"vips", "webpsave", gif.string() + "[n=-1]", webp.string()}).status != 0) std::abort();
    return {webp, format};
  }

 private:
  fs::path dir_;
};

// One pinned run: source, action and the expected SHA-256 of the output bytes, as lowercase hex.
struct Row {
  std::string name;
  Source source;
  Action action;
  // A run that fails yields "failed: " plus the error text, which can never equal a hex digest, so
  // the mismatch message shows the failure itself.
  std::string sha256;
};

// Runs every row (a few at a time: each is a handful of tool runs) and compares the digests of
// what they wrote; no work folder may stay behind.
void expect_outputs(const fs::path& dir, const std::vector<Row>& rows) {
  // The engines' work folder. It is checked at the end, after every run has finished, so a
  // leftover from any row is caught.
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const EngineEnv env{system_tools(), "Downloads", tmp};
  // Runs one row and hashes its whole output file. Each row writes to out-<index>, so rows running
  // at the same time never share an output path.
  const auto digest = [&](std::size_t i) -> std::string {
    const fs::path out = dir / ("out-" + std::to_string(i));
    const auto done =
        test::run_engine_on(env, rows[i].source.path, rows[i].source.format, rows[i].action, out, CancelFlag{});
    if (!done) return "failed: " + done.error().display();
    return sha256_hex(read_file(out));
  };
  // Sized up front so each task writes only its own slot. The vector never grows while tasks run,
  // so the slots need no lock.
  std::vector<std::string> got(rows.size());
  // Rows go in batches of three. For the 52 Conversions rows that is 18 batches, the last holding
  // only row 51.
  for (std::size_t start = 0; start < rows.size(); start += 3) {
    std::vector<std::future<void>> batch;
    // std::min caps the last batch at the end of the rows, so no index past rows.size() is ever
    // started.
    for (std::size_t i = start; i < std::min(rows.size(), start + 3); ++i) {
      // i is captured by value because the loop moves on before the task runs; got and digest are
      // captured by reference. std::launch::async forces a thread of its own instead of a deferred
      // call.
      batch.push_back(std::async(std::launch::async, [&, i] { got[i] = digest(i); }));
    }
    // get() waits for each task and rethrows anything it threw. The next batch starts only once
    // all three are done, so at most three engine runs are ever in flight.
    for (auto& b : batch) b.get();
  }
  // Digests are compared only after every row has run, so each mismatch is reported with its row
  // name, not just the first one.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(got[i], rows[i].sha256) << rows[i].name;
  EXPECT_TRUE(names_in(tmp).empty()) << "a work folder was left behind";
}

// dir_ is declared before make_, so it is built first; make_'s initializer needs dir_.path(), and
// reversing the two would hand Sources a folder that does not exist yet.
class SameImageOutput : public ::testing::Test {
 protected:
  TempDir dir_;
  Sources make_{dir_.path()};
};

// Rows with the same expected digest must produce byte-identical files. For example, heic to jpg,
// avif to jpg and gif to jpg all share one digest, as do png to jpg and 16-bit png to jpg.
TEST_F(SameImageOutput, Conversions) {
  const Source jpg = make_.plain("jpg", Format::Jpg, Look::Opaque);
  const Source png = make_.plain("png", Format::Png, Look::Opaque);
  const Source png_alpha = make_.plain("png-alpha", Format::Png, Look::Alpha);
  const Source gray = make_.plain("gray", Format::Png, Look::Gray);
  const Source heic = make_.plain("heic", Format::Heic, Look::Opaque);
  const Source heic_alpha = make_.plain("heic-alpha", Format::Heic, Look::Alpha);
  const Source webp_alpha = make_.plain("webp-alpha", Format::Webp, Look::Alpha);
  const Source avif = make_.plain("avif", Format::Avif, Look::Opaque);
  const Source tiff_alpha = make_.plain("tiff-alpha", Format::Tiff, Look::Alpha);
  const Source bmp = make_.plain("bmp", Format::Bmp, Look::Opaque);
  const Source gif = make_.plain("gif", Format::Gif, Look::Opaque);
  const Source tiff_cmyk = make_.plain("tiff-cmyk", Format::Tiff, Look::Cmyk);
  const Source jpg_cmyk = make_.plain("jpg-cmyk", Format::Jpg, Look::Cmyk);
  // The 16-bit source is the Opaque picture widened by vips colourspace to rgb16.
  const Source png16 =
      make_.from_png("png16", look_picture(Look::Opaque, 64, 48), Format::Png, {"colourspace", "IN", "OUT", "rgb16"});
  // vips copy turns the fixture PNG into vips's own PNG of the same picture.
  const Source gray_alpha =
      make_.from_png("gray-alpha", two_colour_picture(64, 48, {40, 255}, {200, 0}), Format::Png, {"copy", "IN", "OUT"});
  // --palette makes vips save an indexed PNG of the alpha picture.
  const Source palette =
      make_.from_png("palette", look_picture(Look::Alpha, 64, 48), Format::Png, {"pngsave", "IN", "OUT", "--palette"});
  // Wraps a Convert in an Action, so each row below names only its target format.
  const auto to = [](Format f) { return Action{act::Convert{f}}; };
  const std::vector<Row> rows = {
      {"jpg to png", jpg, to(Format::Png), "53673a25913e15c549054ba46b7f98902fae20a1883da7e52883abf955d17d5c"},
      {"jpg to webp", jpg, to(Format::Webp), "0b885dd9d3eceed08312f774828807aece2c18dd6b68c521fa35e8dd9b2163ba"},
      {"jpg to heic", jpg, to(Format::Heic), "064d1bb2594bbe5214ba8d6eff3720bd2ff3614e7199d84f09ecef40458f34fd"},
      {"jpg to avif", jpg, to(Format::Avif), "7082fdec81474454f2f8c00d64105bc95c3a29ba8a225efc45521ba0052f6e0d"},
      {"jpg to tiff", jpg, to(Format::Tiff), "2d2b65b8bb23dde017950e9c7e8ed5ec595a2a2bc3a495f21563026c6f14df49"},
      {"jpg to gif", jpg, to(Format::Gif), "dba7d9c7de933dea17be67ffbf88cbb465d683e7e4558edb21a847bf6961ac86"},
      {"jpg to bmp", jpg, to(Format::Bmp), "f39e1639524a1b801bad09b93105a39b246c5418d9ef9b810e809db2303d3182"},
      {"jpg to pdf", jpg, to(Format::Pdf), "38a6c3bcf5d45371492470728d69b057bb78f5652c172d4056d9f5c9f40acf85"},
      {"jpg to jpg", jpg, to(Format::Jpg), "34c6f3140f1182cd4180d4d61b1ddde56dc71bc86a3dcabc09e27439e3c3f517"},
      {"png alpha to jpg", png_alpha, to(Format::Jpg),
       "41c51d177ef576baa01c3e0772cb2a8a184159574e63866750e16c49275be975"},
      {"png alpha to webp", png_alpha, to(Format::Webp),
       "077122cdc9d19abb483af598e1dfd3cdb4d10b755f643a64e147c5abe6f72b94"},
      {"png alpha to pdf", png_alpha, to(Format::Pdf),
       "0dcd6357daed960344d613cfeb4d710da46e45651644511533fb1a1880bcb57b"},
      {"png alpha to bmp", png_alpha, to(Format::Bmp),
       "b0d7682bd808888397e0fd09c11bb63b1efe34d47258370d6f85fd7670dee118"},
      {"png alpha to gif", png_alpha, to(Format::Gif),
       "2683561767363c9e38f7cb7e0a88b3bf8d8fc74d12060eb22f9f92fba1acc6b1"},
      {"png alpha to png", png_alpha, to(Format::Png),
       "bf81ab76dd1765a2eee9236061748a670dd8abf04747098d58180aa60d6643fe"},
      {"png alpha to tiff", png_alpha, to(Format::Tiff),
       "65008b4fa7c993f6b4995c6aac11d99dd9e83719d4772d8c867cb2b3954030d6"},
      {"png alpha to heic", png_alpha, to(Format::Heic),
       "f9b60877c4b027081a01b73290d588b1ad01e49a7d52ac245b0964a196274928"},
      {"png to heic", png, to(Format::Heic), "9d58aa8c9d4ef8dde5bdbbf2476789b8c7ba2e391a09339673e91b3f871c7ebb"},
      {"png to jpg", png, to(Format::Jpg), "db0c008ab2aa1b555da5af7719d03f6888d78fff6e51ecbd7cac13f86b0c3726"},
      {"heic to jpg", heic, to(Format::Jpg), "90aea3df8b4f748ad09007a110e9568ac4dca1542b525b20f2366ab67179fbb0"},
      {"heic to webp", heic, to(Format::Webp), "ff3511aba88eaf7e78069dd2de7278f83102af06c31969641485e7706950a4d4"},
      {"heic to png", heic, to(Format::Png), "ab844b5751f0a9428fcf4753365c548403e0c4f6f17791827bb1b9815a96e2b2"},
      {"heic alpha to jpg", heic_alpha, to(Format::Jpg),
       "2ea4d3be7ca6dfc8690718261b005b7e41a78043190823a5e292f2a0fe4a7f70"},
      {"webp alpha to avif", webp_alpha, to(Format::Avif),
       "3eb01a5f41ace0035ceb0f48361492d52449be723e4497df1d1efac2e86338da"},
      {"webp alpha to png", webp_alpha, to(Format::Png),
       "7fa92bff89cda2523b80d406621fa048768e0972a16c129eea3d64ab9b91acbe"},
      {"webp alpha to jpg", webp_alpha, to(Format::Jpg),
       "1aecd2f803b7c8bd4791946211ef2566afebdf19d5375606ca8b8d47eb84388b"},
      {"avif to tiff", avif, to(Format::Tiff), "abbd2f6cd564035ba335f4f8f7f3b61d01a34daf8c76d60d8f5ebe0e1e81b831"},
      {"avif to jpg", avif, to(Format::Jpg), "90aea3df8b4f748ad09007a110e9568ac4dca1542b525b20f2366ab67179fbb0"},
      {"tiff alpha to bmp", tiff_alpha, to(Format::Bmp),
       "b0d7682bd808888397e0fd09c11bb63b1efe34d47258370d6f85fd7670dee118"},
      {"tiff alpha to jpg", tiff_alpha, to(Format::Jpg),
       "41c51d177ef576baa01c3e0772cb2a8a184159574e63866750e16c49275be975"},
      {"bmp to gif", bmp, to(Format::Gif), "b8b5c27e702bc0b3217416c0ed914181fbc743b76dd51f2d0980a348d711df08"},
      {"bmp to jpg", bmp, to(Format::Jpg), "85c8641b7d39cd5cfd3ff3c4755b8c13602fc7ed2f3f701902f07628830dee15"},
      {"bmp to png", bmp, to(Format::Png), "1bc4c0bf0cc05f4f35fd93cdbb3157d25386e8f43dacf135355bad1b3f25ffbf"},
      {"gif to pdf", gif, to(Format::Pdf), "0f40d650e76b8c6a79583e47fbafff3de0b7551a7559a473c01a8a1f6413e0c8"},
      {"gif to png", gif, to(Format::Png), "3586c5cc37e400e294afd0966d29f88bd1b1c09f7efc201c84b47c3a27a9617b"},
      {"gif to jpg", gif, to(Format::Jpg), "90aea3df8b4f748ad09007a110e9568ac4dca1542b525b20f2366ab67179fbb0"},
      {"gray to pdf", gray, to(Format::Pdf), "212985c629ee05cb4d8d1a11ab3578ead44b844b75640a167af913391c412b15"},
      {"gray to jpg", gray, to(Format::Jpg), "391c00c4264054113533ae2e764983fcade1561bb108557b0ab1d02997e4a961"},
      {"cmyk tiff to jpg", tiff_cmyk, to(Format::Jpg),
       "cafd59d9632d2c9674e6fb07ec82cb58cd7b1986a7edc4222179e49bcec14d6e"},
      {"cmyk tiff to png", tiff_cmyk, to(Format::Png),
       "c75b4043b86536d59951561aee1be6016f4b01d5ce8ba56cb51727d915acf2b7"},
      {"cmyk tiff to tiff", tiff_cmyk, to(Format::Tiff),
       "e90c460d5b1c010e9df655a2cbd21e58e80ce4c3d104b1aaf475ce5b81d2ffda"},
      {"cmyk tiff to pdf", tiff_cmyk, to(Format::Pdf),
       "ab0352c227f6ecdaa85f618b955cf8453bb245d5139a62c95f7e816d3151cb4a"},
      {"cmyk jpg to webp", jpg_cmyk, to(Format::Webp),
       "4eba101ef2d4d503f4a117cfe5209f23bb21a01fb9efc6fdd60e8231ca771699"},
      {"cmyk jpg to jpg", jpg_cmyk, to(Format::Jpg),
       "cafd59d9632d2c9674e6fb07ec82cb58cd7b1986a7edc4222179e49bcec14d6e"},
      {"cmyk jpg to png", jpg_cmyk, to(Format::Png),
       "ff5ee81760a914fd3f8f24a03d6994f55f26b6fcd0893961de9836058228c658"},
      {"16-bit png to jpg", png16, to(Format::Jpg), "db0c008ab2aa1b555da5af7719d03f6888d78fff6e51ecbd7cac13f86b0c3726"},
      {"16-bit png to png", png16, to(Format::Png), "d2066cc3e568d2d553767dbb7b420edba003ee9d9bda15e91a288ea2a6a3dbed"},
      {"16-bit png to tiff", png16, to(Format::Tiff),
       "3210e9313515df5c09ec9a8b16dc75594fefc711c481657203ee7a1a84c4d681"},
      {"gray alpha to jpg", gray_alpha, to(Format::Jpg),
       "344d529dade42d6a263d5378fd192243985547dac993aa964b47be9a97aeecad"},
      {"gray alpha to png", gray_alpha, to(Format::Png),
       "83a1ac92c14019e15125af4a404c5a3b28f1b29d1e3299edd00b7d9c01a2a127"},
      {"palette to jpg", palette, to(Format::Jpg), "41c51d177ef576baa01c3e0772cb2a8a184159574e63866750e16c49275be975"},
      {"palette to png", palette, to(Format::Png), "e8142d96a32837a5bb66f30ddff025be53826f7670bef5e105579dd5cfd66598"},
  };
  // All 52 conversions are run and compared against their pinned digests here.
  expect_outputs(dir_.path(), rows);
}

// Each of the eight orientations, from a JPEG and from the other formats that carry EXIF; the
// outputs are upright (the other tests check the pixels) and these are their bytes. A JPEG without
// its metadata keeps its own data, and a turned one its orientation alone.
TEST_F(SameImageOutput, EveryOrientation) {
  // Per orientation: to png, compress, remove metadata, crop.
  const std::array<std::array<const char*, 4>, 8> by_orientation = {{
      {"a454d56b433dcc2e8651c32ced0345027666c6a4fc0f8315981118a3829160b3",
       "70ed0305a03a216425db726833dcbe30269f41cd2ddc841f6f0d0c0b66607008",
       "d2884955dd0419d92ac08214e21a36ebd5aa63a1317fe27c0f5c66224f989ece",
       "692b6871acd9a581142b690b293337234cbeeb4041ceaa965561ba042004f193"},
      {"9da5ab9f49f4f11c405fcdfd100cb160cab22598547c22f3250a9c20ba50d823",
       "7614aebd2798e09502abb1418f5d1ec3c2d07829246ee2f2c9bf3377270fb70d",
       "af89ea64355f589f4bcf0653c06c80dc9449ecbf70ffdece2cffa1e1055f710d",
       "fa4cc0e5d2c74033d04b20e3a752fad8b9498b1842153f495977b30e01b8795d"},
      {"9da5ab9f49f4f11c405fcdfd100cb160cab22598547c22f3250a9c20ba50d823",
       "7614aebd2798e09502abb1418f5d1ec3c2d07829246ee2f2c9bf3377270fb70d",
       "316b7aa10828ba66723c862063788f5559143656408e9204818100dc510408b5",
       "fa4cc0e5d2c74033d04b20e3a752fad8b9498b1842153f495977b30e01b8795d"},
      {"a454d56b433dcc2e8651c32ced0345027666c6a4fc0f8315981118a3829160b3",
       "70ed0305a03a216425db726833dcbe30269f41cd2ddc841f6f0d0c0b66607008",
       "7b4cd351b72a60d44f48adc74834d830f49b3755ef5a1ed888613db032ab428c",
       "692b6871acd9a581142b690b293337234cbeeb4041ceaa965561ba042004f193"},
      {"5b57d79fc3b15f85fca6775fcb2628e40207dd9579a0dbdc3c41fc26c29d5dc8",
       "cacc500b5d9e94b247db6b62f909f1b0eab7eddbd37e601cc80156003bc202ba",
       "065914f4e9408d5f79ff9436062fff59155bfe9785162c5b3e27d5ce145e77fc",
       "848990ee3877de6aa09d5ebf591642b0eb24cc3cede6551542efc49f15e850a1"},
      {"5b57d79fc3b15f85fca6775fcb2628e40207dd9579a0dbdc3c41fc26c29d5dc8",
       "cacc500b5d9e94b247db6b62f909f1b0eab7eddbd37e601cc80156003bc202ba",
       "6c79d36f3f2c911d2c8f6762240a3214d9040740c0fda94bb2ae8aaa81aca9e4",
       "848990ee3877de6aa09d5ebf591642b0eb24cc3cede6551542efc49f15e850a1"},
      {"ea5d1c2ef49ea95baa84f3b9cfda0f59f006245d332b68f4f384067527ea7bd9",
       "aa4377dd03689f9b8573d4a010e469c9a862ebbbf2fb2d634dcfa0a4ffe9defa",
       "b91559ca16c7eaaa3193192dd1ed9d171672c0b078e0e64b33f3903bb7bd4d82",
       "992d6df16da41950e863fa664a6b0b462909aae5606dcb2c46418eb738e0de72"},
      {"ea5d1c2ef49ea95baa84f3b9cfda0f59f006245d332b68f4f384067527ea7bd9",
       "aa4377dd03689f9b8573d4a010e469c9a862ebbbf2fb2d634dcfa0a4ffe9defa",
       "b35112bdf1e7a33a125b8dc7956cedc9b22e4820cbc49105a367a4e8a061b921",
       "992d6df16da41950e863fa664a6b0b462909aae5606dcb2c46418eb738e0de72"},
  }};
  // Four rows per orientation, in the order of by_orientation's columns, plus the fixed rows after
  // the loop.
  std::vector<Row> rows;
  // Orientations 1 to 8, each from its own turned JPEG. In the table, orientations 1 and 4, 2 and
  // 3, 5 and 6, and 7 and 8 share their to png, compress and crop digests. Only the
  // remove-metadata column differs for every orientation, because that output keeps each one's
  // orientation.
  for (int o = 1; o <= 8; ++o) {
    const Source photo = make_.turned("photo" + std::to_string(o), Format::Jpg, Look::Opaque, o);
    const std::string n = " " + std::to_string(o);
    // o runs from 1, so orientation o reads row o - 1 of the table.
    const auto& sha = by_orientation[static_cast<std::size_t>(o - 1)];
    rows.push_back({"to png" + n, photo, act::Convert{Format::Png}, sha[0]});
    rows.push_back({"compress" + n, photo, act::Compress{}, sha[1]});
    rows.push_back({"remove metadata" + n, photo, act::RemoveMetadata{}, sha[2]});
    // Every orientation uses the same crop rectangle, so any difference between crop digests comes
    // from how the source is turned.
    rows.push_back({"crop" + n, photo, act::Crop{CropRect{2, 3, 30, 20}}, sha[3]});
  }
  // A separate orientation-6 JPEG, run through every other target and through sharing.
  const Source photo = make_.turned("photo", Format::Jpg, Look::Opaque, 6);
  rows.push_back({"photo to webp", photo, act::Convert{Format::Webp},
                  "15e10cf893390dddaf50eeae3137ec9a8955417a443904dab6f678eadde9aa5d"});
  rows.push_back({"photo to jpg", photo, act::Convert{Format::Jpg},
                  "a6153c1b4019a6811e72a3b2e3181abba0a84265cc3863723a54e6a5882994b0"});
  rows.push_back({"photo to tiff", photo, act::Convert{Format::Tiff},
                  "4baf1079ce42d7fb2c166f56a56919af96f9bc3c223f83b9a5e642158f7ace80"});
  rows.push_back({"photo to pdf", photo, act::Convert{Format::Pdf},
                  "a292e4f189b58507480f1cdf2db49159428ca5a4237d528a692b62e3b38e2eba"});
  rows.push_back({"photo to bmp", photo, act::Convert{Format::Bmp},
                  "aa5fb2f26970a3f7e7eddfc67a2087f27f29100c2a1cbc484b914a5fc2fe8e81"});
  // The same CompressForSharing argument as the "within budget" sharing rows in CropsAndSharing.
  rows.push_back({"photo shared", photo, act::CompressForSharing{25'000'000},
                  "a595899ba70cf8fd6fe68804ff66f52c2e7e2dddaeb7bf68711e0c31be797b5d"});
  // exiftool writes EXIF into the PNG here, so the engines must honour an orientation carried by a
  // PNG too.
  const Source png_alpha = make_.turned("png-alpha", Format::Png, Look::Alpha, 6);
  rows.push_back({"png alpha to jpg", png_alpha, act::Convert{Format::Jpg},
                  "5061c8c3d0a6fe2f2b27d62055246104fa7b5b2ddb0aeca81a3e4dbd0e09f3bd"});
  rows.push_back({"png alpha to webp", png_alpha, act::Convert{Format::Webp},
                  "1374469366053cf7eedcb738b495ca3f88afd436ffcb64cff8e3ad5c4f6d1c6a"});
  rows.push_back({"png alpha to png", png_alpha, act::Convert{Format::Png},
                  "fd7b32379ad0d209352fafe6ae02cfcda89095e94fc897eadf166e778f2544f1"});
  rows.push_back({"png alpha compressed", png_alpha, act::Compress{},
                  "8f96b0141bb762b6b4c2f657636dbea9ee1a9470039e831dadd060eea1f57c41"});
  // A WebP stored with orientation 8, the same as the JPEG in the loop's last row.
  const Source webp = make_.turned("webp", Format::Webp, Look::Opaque, 8);
  rows.push_back({"webp to jpg", webp, act::Convert{Format::Jpg},
                  "f5f952b270c0e201e48929b07f17d1dfeee7bac7db45ff9cf933a93628e763a4"});
  rows.push_back({"webp to png", webp, act::Convert{Format::Png},
                  "e4232b047bb706eec49023b6306b08c00df9928b0de2db71ab05926c93a525dc"});
  // A TIFF with alpha, stored with orientation 5.
  const Source tiff = make_.turned("tiff", Format::Tiff, Look::Alpha, 5);
  rows.push_back({"tiff to jpg", tiff, act::Convert{Format::Jpg},
                  "d23488bb315ec718b8b6d3c2b4eae658c020a39f9e98f5ffd1927060af778841"});
  rows.push_back({"tiff to png", tiff, act::Convert{Format::Png},
                  "ea0576fbdaac256aee476ec550b755e29fb06900227a6b78c766d4351759dbd6"});
  // The 32 loop rows and the fixed rows after them run together in batches of three.
  expect_outputs(dir_.path(), rows);
}

// Equal digests here show outputs that must match byte for byte. Compress cmyk tiff and compress
// cmyk jpg share one, and strip cmyk tiff matches cmyk tiff to tiff in Conversions.
TEST_F(SameImageOutput, CompressAndRemoveMetadata) {
  const Source png = make_.plain("png", Format::Png, Look::Opaque);
  // Made through turned with orientation 1, so the file carries an Artist tag for strip to remove
  // while staying upright.
  const Source png_alpha = make_.turned("png-alpha", Format::Png, Look::Alpha, 1);
  const Source gray = make_.plain("gray", Format::Png, Look::Gray);
  // Made the same way as photo1 in EveryOrientation. Its compress and strip digests match that
  // test's orientation-1 compress and remove-metadata digests, so the source's name never reaches
  // the output bytes.
  const Source jpg = make_.turned("jpg", Format::Jpg, Look::Opaque, 1);
  const Source webp = make_.plain("webp", Format::Webp, Look::Opaque);
  const Source heic = make_.plain("heic", Format::Heic, Look::Opaque);
  const Source heic_alpha = make_.plain("heic-alpha", Format::Heic, Look::Alpha);
  const Source avif = make_.plain("avif", Format::Avif, Look::Opaque);
  const Source tiff = make_.plain("tiff", Format::Tiff, Look::Opaque);
  const Source tiff_alpha = make_.plain("tiff-alpha", Format::Tiff, Look::Alpha);
  const Source tiff_cmyk = make_.plain("tiff-cmyk", Format::Tiff, Look::Cmyk);
  const Source jpg_cmyk = make_.plain("jpg-cmyk", Format::Jpg, Look::Cmyk);
  const Source bmp = make_.plain("bmp", Format::Bmp, Look::Opaque);
  const Source gif = make_.plain("gif", Format::Gif, Look::Opaque);
  // The LabQ TIFF, which goes through Compress only in this test.
  const Source labq = make_.labq_tiff("labq", Look::Opaque);
  const Action compress = act::Compress{};
  const Action strip = act::RemoveMetadata{};
  // Not every source is stripped: png, gray, heic alpha, tiff alpha and cmyk jpg appear only under
  // compress.
  const std::vector<Row> rows = {
      {"compress png", png, compress, "5b0b2825f5f40261e213e626b86a05a5a745ceeb5dc5260d5bc0dc4df430a470"},
      {"compress png alpha", png_alpha, compress, "a0fd9f17da9de1cc9c03844bd0030a1a15146c3d9c0674f39f823f4fe0740e4d"},
      {"compress gray", gray, compress, "3d46ef93a947d6863307bdada7a2f188fb81b418bd184f735315fc94384b2676"},
      {"compress jpg", jpg, compress, "70ed0305a03a216425db726833dcbe30269f41cd2ddc841f6f0d0c0b66607008"},
      {"compress webp", webp, compress, "ad498df8a1060ecc8ed0f7260a18184fe826c98e54f67e1692a99653d5b29197"},
      {"compress heic", heic, compress, "b096f72fa8e65450c962542220c3113ed501dca868f1cc8b33bd3c7571a26360"},
      {"compress heic alpha", heic_alpha, compress, "3c19611afc4e170a45cfb46cbc788ae07b916633cf8dada5f247c1d2292a9bb6"},
      {"compress avif", avif, compress, "b096f72fa8e65450c962542220c3113ed501dca868f1cc8b33bd3c7571a26360"},
      {"compress tiff", tiff, compress, "c841581eb1771378c397a4dcaeae2cc5bdc28504e08316e6654012e572331afb"},
      {"compress tiff alpha", tiff_alpha, compress, "5341b0e3a8d836ab80177e0afe5581a307a483ce6c0682a36bb03e8788575865"},
      {"compress cmyk tiff", tiff_cmyk, compress, "922c952b036e411dd0f7239a9d06f1b9ac236476b70c782add5a0c58e714266d"},
      {"compress cmyk jpg", jpg_cmyk, compress, "922c952b036e411dd0f7239a9d06f1b9ac236476b70c782add5a0c58e714266d"},
      {"compress bmp", bmp, compress, "756a0f9ca98a12a3f9fddd3a9dc48cd1aa23f6bb6de7d94b13a31cf396392cf4"},
      {"compress gif", gif, compress, "9297bc63dcba71fa516b0e20167dbff4f4ed12b30d235246e0ed9ca093666911"},
      {"compress labq tiff", labq, compress, "d5f843cf721e0c8b89c8c6f14f4844501537e0e9f84df86f6e217acea3b8509b"},
      {"strip png alpha", png_alpha, strip, "0d569af1594bab2becba1360d252a3ed41f02d4d4d385aa07828ff7be6f9b878"},
      {"strip jpg", jpg, strip, "d2884955dd0419d92ac08214e21a36ebd5aa63a1317fe27c0f5c66224f989ece"},
      {"strip webp", webp, strip, "9868e32e5499a9b38aea853fab8b031508afa83d1f087c83ece99f652202c673"},
      {"strip heic", heic, strip, "537d21ce4b00bd9f69a7702b57aba7558998526b53da010ebb8131a4cb597300"},
      {"strip avif", avif, strip, "2edd398f9c8854d01a641e2b0a50e791fdc854b53f3c1d4dc0aee1d737476e01"},
      {"strip tiff", tiff, strip, "ae5992c638ca1c5299bfc7c6ca60a2d39debc137b6bde8200f009b8723eddc85"},
      {"strip cmyk tiff", tiff_cmyk, strip, "e90c460d5b1c010e9df655a2cbd21e58e80ce4c3d104b1aaf475ce5b81d2ffda"},
      {"strip bmp", bmp, strip, "cd3672cb5db985d2a7c6610c6405e2cdc641918215f7e752d3fa31554048d3ba"},
      {"strip gif", gif, strip, "b8b5c27e702bc0b3217416c0ed914181fbc743b76dd51f2d0980a348d711df08"},
  };
  expect_outputs(dir_.path(), rows);
}

// Crops, and CompressForSharing with a tiny argument and a large one.
TEST_F(SameImageOutput, CropsAndSharing) {
  const Source png = make_.plain("png", Format::Png, Look::Opaque);
  const Source png_alpha = make_.plain("png-alpha", Format::Png, Look::Alpha);
  const Source heic = make_.plain("heic", Format::Heic, Look::Opaque);
  const Source webp = make_.plain("webp", Format::Webp, Look::Alpha);
  const Source tiff_cmyk = make_.plain("tiff-cmyk", Format::Tiff, Look::Cmyk);
  const Source jpg_cmyk = make_.plain("jpg-cmyk", Format::Jpg, Look::Cmyk);
  // 1000 x 20 instead of 64 x 48, so the sharing rows get a far wider picture than the default
  // sources.
  const Source wide = make_.plain("wide", Format::Png, Look::Opaque, 1000, 20);
  const Source wide_alpha = make_.plain("wide-alpha", Format::Png, Look::Alpha, 1000, 20);
  const Source labq = make_.labq_tiff("labq", Look::Opaque);
  // The alpha variant of the LabQ TIFF, with five bands instead of four.
  const Source lab_alpha = make_.labq_tiff("lab-alpha", Look::Alpha);
  const std::vector<Row> rows = {
      {"crop png", png, act::Crop{CropRect{40, 4, 20, 30}},
       "f0e2a5b779fea3a09caaf07f7bbf2585dfe637938020a6dcd92e1e1000dcf1d2"},
      {"crop png past the edge", png, act::Crop{CropRect{60, 0, 10, 10}},
       "9d6238fb1cdfb53de30576fef9aeb26cce728752fa9958bef8125dd718106df4"},
      {"crop png alpha", png_alpha, act::Crop{CropRect{20, 4, 30, 30}},
       "26e83dc09b6ddd2c69b20fc80a7c974bf18d29e3d391c01405331f3cc81a0fb0"},
      {"crop heic", heic, act::Crop{CropRect{0, 0, 16, 16}},
       "60cde5067fc5effae237bdab3483d462fe547f194b0e44f716b9e6a3b251d478"},
      {"crop webp", webp, act::Crop{CropRect{10, 10, 40, 20}},
       "e14a9d541cd599602f1ccf81d4ad23c86422e7795e56e31e2f15257d849d61d0"},
      {"crop cmyk tiff", tiff_cmyk, act::Crop{CropRect{10, 10, 40, 20}},
       "efa5de660fb3b7fb1beacf0fc33d03c14c9c20b32c6713bdf5a77c5252d2b712"},
      {"share wide", wide, act::CompressForSharing{1},
       "ba79394d2a8bb683c41f85442bb0e8e783a8842ca55eebbfef2d4e61a3675c44"},
      // Shared as Compress's palette PNG, not a truecolour one.
      {"share wide alpha", wide_alpha, act::CompressForSharing{1},
       "ff48d9fe22f661d490d93d5d2f2d3085695b008007de22c760ce9cb6419e6d76"},
      {"share wide within budget", wide, act::CompressForSharing{25'000'000},
       "03b70fabb95018759b29613a6a15052d920f9e427d94f526788002b896aa852c"},
      {"share heic", heic, act::CompressForSharing{25'000'000},
       "a326f19d894bf433136a2748a763a3a4e25a58af9ac5f4a6518cbcb0a469ed98"},
      {"share cmyk jpg", jpg_cmyk, act::CompressForSharing{25'000'000},
       "1924b9e8adde3ca140533c3803077c872882412ca47754eb9f0575927f283d4d"},
      {"share labq tiff", labq, act::CompressForSharing{25'000'000},
       "7d9c0ea841db37b3df684c0c32acb8c58c326b723b42c6557ab3d56fe4bf47ae"},
      {"share lab tiff with alpha", lab_alpha, act::CompressForSharing{25'000'000},
       "e1afadf7f5706baaaeee231ff2bf3696c2d2add047a37d8c60066b6bf5b36680"},
  };
  // All 13 crop and sharing rows are compared here.
  expect_outputs(dir_.path(), rows);
}

// Animated and still GIF and WebP sources, converted, compressed and stripped.
TEST_F(SameImageOutput, Animations) {
  // Made first, so this call creates anim.gif, and the WebP on the next line is built from those
  // same frames.
  const Source gif = make_.animated(Format::Gif);
  // Reuses the anim.gif just made and writes anim.webp from all three of its frames.
  const Source webp = make_.animated(Format::Webp);
  // Made exactly like the "gif" source in CompressAndRemoveMetadata. Its stripped row pins the
  // same digest as "strip gif" and as bmp to gif.
  const Source still = make_.plain("still", Format::Gif, Look::Opaque);
  const Source still_webp = make_.plain("still-webp", Format::Webp, Look::Alpha);
  const std::vector<Row> rows = {
      {"gif to webp", gif, act::Convert{Format::Webp},
       "528a224f5df33b1539efe6051fb1f1d8009f187fb7bac6718707b7f61cec6025"},
      {"webp to gif", webp, act::Convert{Format::Gif},
       "01e99b63124d4d904d54d455cd69c2cdd5ed639d97032161d8495e1f6960d543"},
      {"webp compressed", webp, act::Compress{}, "073f00cf686f52cef90efab965c274f1e5dc0adbf7b071ce8f209e7ac4842244"},
      {"gif stripped", gif, act::RemoveMetadata{}, "32af9d62870f9f801427960695cbd6b801575b4801dba71e8b22aed5ed2f4825"},
      {"webp stripped", webp, act::RemoveMetadata{},
       "28de7b15438d644f573297d77d59b67491d95bdc01ff15f0d3a8db232ce572e1"},
      {"gif to png", gif, act::Convert{Format::Png},
       "c0ef1590fb0ebb11c9b0ef0f50951ab186c5fd37dd6e0f43df9b6b05ebd4a18c"},
      // An animation stays one; this one has too few colours for the smaller palette to change it.
      {"gif compressed", gif, act::Compress{}, "32af9d62870f9f801427960695cbd6b801575b4801dba71e8b22aed5ed2f4825"},
      {"still gif to webp", still, act::Convert{Format::Webp},
       "9d16e2d7a2e09ea18f40581c179b13ffe737333530915b8f7a8f137acd3a4260"},
      {"still webp to gif", still_webp, act::Convert{Format::Gif},
       "6c0421fe2ea2e80c68d2028e4cc6949e4cd16d032b190ea0259aee3367d52597"},
      {"still gif stripped", still, act::RemoveMetadata{},
       "b8b5c27e702bc0b3217416c0ed914181fbc743b76dd51f2d0980a348d711df08"},
  };
  // All ten animation rows are run and compared here.
  expect_outputs(dir_.path(), rows);
}

}  // namespace
}  // namespace kov::engines
