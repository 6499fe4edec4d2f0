/*
 * Exercises the three WorldMap loaders: parseFtmap on text, loadFtmap on files, and loadFromDict
 * on ready entry lists. Most tests start from a sentinel map and check afterwards whether a
 * failure kept it, refilled it part-way or replaced it, since the reader clears the map only once
 * the header and table have been found. errorOf turns an FtmapParseError into its message and lets
 * yaml-cpp's own conversion errors escape, so tests can tell wrapped errors from passed-through
 * ones. Cases cover the y flip, number notations, non-finite values, the size limit, the order in
 * which failures are met, and which files may be opened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "libvorn/map/WorldMap.hpp"

namespace {

using libvorn::map::FtmapParseError;
using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::WorldMap;

// Opening of a JSON document up to the version, ending in a comma; a test appends the table, the
// lines and the closing brace. JSON written this way is also YAML flow syntax, so YAML::Load reads
// it.
constexpr const char* kHeader = R"({"format": "flowchart-table-map", "version": 1, )";

// A map that every loader must either keep or visibly replace.
WorldMap sentinel() {
  // Values that no loader in these tests produces, so that any change to the size or the segments
  // shows.
  WorldMap m;
  m.widthCm = 7;
  m.heightCm = 3;
  m.segments = {{SegmentKind::WALL, 1, 2, 3, 4, 5}};
  return m;
}

// Checks the size and only the kind, startX and widthCm of a single segment. That is enough here
// because each loader either leaves the segment list alone or clears and refills it.
bool isSentinel(const WorldMap& m) {
  return m.widthCm == 7 && m.heightCm == 3 && m.segments.size() == 1 &&
         m.segments[0].kind == SegmentKind::WALL && m.segments[0].startX == 1 &&
         m.segments[0].widthCm == 5;
}

void expectSegment(const MapSegment& s, SegmentKind kind, float ax, float ay, float bx, float by,
                   float width) {
  // Kind is compared exactly, coordinates with EXPECT_FLOAT_EQ, which allows a difference of a few
  // units in the last place.
  EXPECT_EQ(s.kind, kind);
  EXPECT_FLOAT_EQ(s.startX, ax);
  EXPECT_FLOAT_EQ(s.startY, ay);
  EXPECT_FLOAT_EQ(s.endX, bx);
  EXPECT_FLOAT_EQ(s.endY, by);
  EXPECT_FLOAT_EQ(s.widthCm, width);
}

// The FtmapParseError message of a load, or "no error"; other errors escape.
template <typename Load>
std::string errorOf(Load&& load) {
  // Only FtmapParseError is caught here; YAML::BadConversion, YAML::InvalidNode and anything else
  // propagate to the caller's EXPECT_THROW or catch clauses.
  try {
    load();
  } catch (const FtmapParseError& e) {
    return e.what();
  }
  return "no error";
}

std::string parseError(WorldMap& m, const std::string& doc) {
  return errorOf([&] { m.parseFtmap(doc); });
}

// A wall entry that reads as (1, 8) to (3, 6), 5 wide, in the 20 by 10 table below.
const std::string kGoodWall =
    R"({"kind": "wall", "startX": 1, "startY": 2, "endX": 3, "endY": 4, "widthCm": 5})";
// Height 10 is the one that the flip of kGoodWall above assumes: y 2 becomes 10 - 2 = 8 and y 4
// becomes 10 - 4 = 6.
const std::string kTable = R"("table": {"widthCm": 20, "heightCm": 10})";

// A document refused after the reader has begun to fill the map, and what it leaves there: the
// table size read so far and the good wall entries read before the failure.
struct PartRead {
  std::string doc;
  std::string message;
  // The table size and the number of segments the map must hold after the refusal.
  float width, height;
  std::size_t segments;
};

void expectRefusals(std::span<const PartRead> cases) {
  for (const PartRead& c : cases) {
    // Starting from the sentinel shows whether the reader had already cleared the map: a case
    // expecting 0, 0, 0 still fails if the sentinel survives.
    WorldMap m = sentinel();
    EXPECT_EQ(parseError(m, c.doc), c.message) << c.doc;
    EXPECT_FLOAT_EQ(m.widthCm, c.width) << c.doc;
    EXPECT_FLOAT_EQ(m.heightCm, c.height) << c.doc;
    ASSERT_EQ(m.segments.size(), c.segments) << c.doc;
    // Every segment left behind must be a flipped kGoodWall, so cases may only place kGoodWall
    // entries ahead of the failing one.
    for (const MapSegment& s : m.segments) expectSegment(s, SegmentKind::WALL, 1, 8, 3, 6, 5);
  }
}

TEST(FtmapReaderTest, MinimalDocuments) {
  // JSON with and without an empty lines list; block YAML with a quoted version, a quoted width
  // and 1e2; and YAML with comments, a spaced 200.0 and +100. All must read as the same 200 by 100
  // table.
  const char* docs[] = {
      R"({"format": "flowchart-table-map", "version": 1, "table": {"widthCm": 200, "heightCm": 100}})",
      R"({"format": "flowchart-table-map", "version": 1, "table": {"widthCm": 200, "heightCm": 100}, "lines": []})",
      "format: flowchart-table-map\nversion: '1'\ntable:\n  widthCm: '200'\n  heightCm: 1e2\n",
      "# comment\nformat: \"flowchart-table-map\"\nversion: 1\n"
      "table: {widthCm: 200.0 , heightCm: +100}\nlines: [] # none\n",
  };
  for (const char* doc : docs) {
    WorldMap m = sentinel();
    m.parseFtmap(doc);
    EXPECT_FLOAT_EQ(m.widthCm, 200) << doc;
    EXPECT_FLOAT_EQ(m.heightCm, 100) << doc;
    EXPECT_TRUE(m.segments.empty()) << doc;
    // With no stored walls, all four walls come from the table border, which exists because both
    // sizes are positive.
    EXPECT_EQ(m.walls().size(), 4U) << doc;
  }
}

TEST(FtmapReaderTest, SegmentsAreFlippedInY) {
  WorldMap m;
  // y' = 100 - y: 10 becomes 90, 30 becomes 70, 100 becomes 0 and -20 becomes 120, so points may
  // lie outside the table.
  m.parseFtmap(std::string(kHeader) + R"("table": {"widthCm": 200, "heightCm": 100}, "lines": [
      {"kind": "line", "startX": 5, "startY": 10, "endX": 15, "endY": 30, "widthCm": 1.5},
      {"kind": "wall", "startX": 0, "startY": 100, "endX": 200, "endY": -20, "widthCm": 3}]})");
  ASSERT_EQ(m.segments.size(), 2U);
  expectSegment(m.segments[0], SegmentKind::LINE, 5, 90, 15, 70, 1.5F);
  expectSegment(m.segments[1], SegmentKind::WALL, 0, 0, 200, 120, 3);

  WorldMap d = sentinel();
  // The dict loader must apply the same flip, from the height it is given, and replace the
  // sentinel.
  d.loadFromDict(200, 100, {{"line", 5, 10, 15, 30, 1.5F}, {"wall", 0, 100, 200, -20, 3}});
  EXPECT_FLOAT_EQ(d.widthCm, 200);
  EXPECT_FLOAT_EQ(d.heightCm, 100);
  ASSERT_EQ(d.segments.size(), 2U);
  expectSegment(d.segments[0], SegmentKind::LINE, 5, 90, 15, 70, 1.5F);
  expectSegment(d.segments[1], SegmentKind::WALL, 0, 0, 200, 120, 3);
}

TEST(FtmapReaderTest, ExtraKeysAreIgnoredEverywhere) {
  WorldMap m;
  // Keys match case-sensitively, so "Lines", "widthcm" and "Kind" are only extra keys and never
  // read. Height 40 flips y 2 and 4 to 38 and 36.
  m.parseFtmap(R"({"format": "flowchart-table-map", "version": 1, "name": "x", "Lines": 5,
      "table": {"widthCm": 50, "heightCm": 40, "colour": "green", "widthcm": "no"},
      "lines": [{"kind": "wall", "startX": 1, "startY": 2, "endX": 3, "endY": 4,
                 "widthCm": 5, "note": [1, 2], "Kind": "bogus"}]})");
  ASSERT_EQ(m.segments.size(), 1U);
  expectSegment(m.segments[0], SegmentKind::WALL, 1, 38, 3, 36, 5);
}

TEST(FtmapReaderTest, NumberNotationsAreAccepted) {
  WorldMap m;
  // 3.4e38 lies just below float's largest value, "10 " is a quoted number with a trailing space,
  // and 1e-50 underflows to zero. With height 10, -3.4e38 flips to 10 + 3.4e38, which rounds to
  // 3.4e38 and stays finite.
  m.parseFtmap(std::string(kHeader) + R"("table": {"widthCm": 3.4e38, "heightCm": "10 "}, "lines": [
      {"kind": "line", "startX": 1e-50, "startY": -3.4e38, "endX": -1.5e1, "endY": 0, "widthCm": -2}]})");
  EXPECT_FLOAT_EQ(m.widthCm, 3.4e38F);
  EXPECT_FLOAT_EQ(m.heightCm, 10);
  ASSERT_EQ(m.segments.size(), 1U);
  EXPECT_EQ(m.segments[0].startX, 0.0F);
  EXPECT_FLOAT_EQ(m.segments[0].startY, 3.4e38F);
  EXPECT_FLOAT_EQ(m.segments[0].endX, -15);
  // Negative widths and coordinates are stored as given; only finiteness is checked.
  EXPECT_FLOAT_EQ(m.segments[0].widthCm, -2);
}

// YAML's infinity and not-a-number notations, and decimals beyond float's range, are
// refused by name; the table size and the entries read before stay, as for other failures.
TEST(FtmapReaderTest, NonFiniteNumbersAreRefusedByName) {
  // Builds a line entry with every number 1 and one key's value replaced; since each key is
  // written once with value 1, the text "key": 1 is unique. The keys appear in the reader's order:
  // startY, endY, startX, endX, widthCm.
  auto entry = [](const std::string& key, const std::string& value) {
    std::string e =
        R"({"kind": "line", "startY": 1, "endY": 1, "startX": 1, "endX": 1, "widthCm": 1})";
    const std::string field = '"' + key + "\": 1";
    e.replace(e.find(field), field.size(), '"' + key + "\": " + value);
    return e;
  };
  // For a bad width nothing has been stored, so the map holds the reset 0 by 0; for a bad height
  // the width 20 stays. 1e999 and the quoted "-1e39 " reach overflowsFloat after the YAML
  // conversion refuses them, and it names them as overflowing decimals. In the first lines case
  // the good wall ahead of the NaN stays. The last two cases overflow only once flipped: 3e38 -
  // (-3e38) = 6e38 exceeds float's range.
  const PartRead cases[] = {
      {std::string(kHeader) + R"("table": {"widthCm": .nan, "heightCm": 10}})",
       "ftmap.table.widthCm must be a finite number", 0, 0, 0},
      {std::string(kHeader) + R"("table": {"widthCm": 20, "heightCm": -.Inf}})",
       "ftmap.table.heightCm must be a finite number", 20, 0, 0},
      {std::string(kHeader) + R"("table": {"widthCm": 1e999, "heightCm": 10}})",
       "ftmap.table.widthCm must be a finite number", 0, 0, 0},
      {std::string(kHeader) + R"("table": {"widthCm": 20, "heightCm": "-1e39 "}})",
       "ftmap.table.heightCm must be a finite number", 20, 0, 0},
      {std::string(kHeader) + kTable + ", \"lines\": [" + kGoodWall + ", " +
           entry("startY", ".NaN") + "]}",
       "ftmap.lines.startY must be a finite number", 20, 10, 1},
      {std::string(kHeader) + kTable + ", \"lines\": [" + entry("endY", "-.inf") + "]}",
       "ftmap.lines.endY must be a finite number", 20, 10, 0},
      {std::string(kHeader) + kTable + ", \"lines\": [" + entry("startX", "1e99999999999") + "]}",
       "ftmap.lines.startX must be a finite number", 20, 10, 0},
      {std::string(kHeader) + kTable + ", \"lines\": [" + entry("endX", "'.nan'") + "]}",
       "ftmap.lines.endX must be a finite number", 20, 10, 0},
      {std::string(kHeader) + kTable + ", \"lines\": [" + entry("widthCm", "+.inf") + "]}",
       "ftmap.lines.widthCm must be a finite number", 20, 10, 0},
      // Finite as written, beyond float once flipped (height minus y).
      {std::string(kHeader) + R"("table": {"widthCm": 20, "heightCm": 3e38}, "lines": [)" +
           entry("startY", "-3e38") + "]}",
       "ftmap.lines.startY must be a finite number", 20, 3e38F, 0},
      {std::string(kHeader) + R"("table": {"widthCm": 20, "heightCm": -3e38}, "lines": [)" +
           entry("endY", "3e38") + "]}",
       "ftmap.lines.endY must be a finite number", 20, -3e38F, 0},
  };
  expectRefusals(cases);
  // Text that only starts like a number is no number at all: still the conversion error.
  for (const char* value : {"1e999x", "nan", "inf", "1e999.5"}) {
    WorldMap m;
    EXPECT_THROW(m.parseFtmap(std::string(kHeader) + R"("table": {"widthCm": )" + value +
                              R"(, "heightCm": 10}})"),
                 YAML::BadConversion)
        << value;
  }
}

// A table of hundreds of segments is a few tens of kB; the limit only stops texts that would
// take hundreds of MB to parse.
TEST(FtmapReaderTest, TextSizeIsLimited) {
  // Five hundred entries stay under a tenth of the limit. Padding with spaces to exactly
  // kFtmapMaxBytes must still parse, since only a text longer than the limit is refused.
  std::string doc =
      std::string(kHeader) + R"("table": {"widthCm": 200, "heightCm": 100}, "lines": [)";
  for (int i = 0; i < 500; ++i) {
    doc +=
        std::string(i ? ", " : "") +
        R"({"kind": "line", "startX": 10, "startY": 20, "endX": 30.5, "endY": 40, "widthCm": 1.5})";
  }
  doc += "]}\n";
  ASSERT_LT(doc.size(), libvorn::map::kFtmapMaxBytes / 10);
  doc.resize(libvorn::map::kFtmapMaxBytes, ' ');

  WorldMap m = sentinel();
  m.parseFtmap(doc);
  EXPECT_EQ(m.segments.size(), 500U);

  // One byte over is refused before parsing, so the sentinel survives; the message expects
  // kFtmapMaxBytes to print as 1048576.
  doc.push_back(' ');
  m = sentinel();
  EXPECT_EQ(parseError(m, doc), "ftmap text larger than 1048576 bytes");
  EXPECT_TRUE(isSentinel(m));
}

// Failures in the steps before the map is emptied leave it untouched.
TEST(FtmapReaderTest, EarlyFailuresKeepTheMap) {
  // Malformed YAML, roots that are not mappings (an empty or comment-only text loads as a null
  // node), a format that differs in case or by a trailing space, a missing or wrong version, and a
  // missing or non-mapping table. Each of these is met before the map is cleared.
  const struct {
    std::string doc;
    std::string message;
  } cases[] = {
      {"{\"format\": ", "ftmap parse error: "},
      {"[1, 2", "ftmap parse error: "},
      {"{a: 1, a b: [}", "ftmap parse error: "},
      {"*undefined", "ftmap parse error: "},
      {"", "ftmap root must be an object"},
      {"   \n# only a comment\n", "ftmap root must be an object"},
      {"[1, 2]", "ftmap root must be an object"},
      {"42", "ftmap root must be an object"},
      {"\"text\"", "ftmap root must be an object"},
      {"null", "ftmap root must be an object"},
      {"{}", "ftmap format must be 'flowchart-table-map'"},
      {"{\"format\": null}", "ftmap format must be 'flowchart-table-map'"},
      {"{\"format\": \"Flowchart-Table-Map\"}", "ftmap format must be 'flowchart-table-map'"},
      {"{\"format\": \"flowchart-table-map \"}", "ftmap format must be 'flowchart-table-map'"},
      {"{\"format\": \"flowchart-table-map\"}", "ftmap version must be 1"},
      {"{\"format\": \"flowchart-table-map\", \"version\": 2}", "ftmap version must be 1"},
      {"{\"format\": \"flowchart-table-map\", \"version\": 0}", "ftmap version must be 1"},
      {std::string(kHeader) + "\"tables\": {}}", "ftmap.table missing"},
      {std::string(kHeader) + "\"table\": null}", "ftmap.table missing"},
      {std::string(kHeader) + "\"table\": [200, 100]}", "ftmap.table missing"},
      {std::string(kHeader) + "\"table\": \"200x100\"}", "ftmap.table missing"},
  };
  for (const auto& c : cases) {
    WorldMap m = sentinel();
    const std::string what = parseError(m, c.doc);
    if (c.message == "ftmap parse error: ") {
      // Syntax errors carry yaml-cpp's own wording, so only the prefix and the word "line" from
      // its position are checked.
      EXPECT_EQ(what.rfind(c.message, 0), 0U) << c.doc << " gave " << what;
      EXPECT_NE(what.find("line"), std::string::npos) << "position in " << what;
    } else {
      EXPECT_EQ(what, c.message) << c.doc;
    }
    EXPECT_TRUE(isSentinel(m)) << c.doc;
  }
}

TEST(FtmapReaderTest, YamlConversionErrorsPassThroughUnwrapped) {
  const std::string table = R"("table": {"widthCm": 20, "heightCm": 10})";
  const std::string entry =
      R"({"kind": "line", "startX": 1, "startY": 2, "endX": 3, "endY": 4, "widthCm": 1})";
  // Failures from yaml-cpp's conversions reach the caller unwrapped: a missing key as
  // YAML::InvalidNode naming that key, a wrong type as YAML::BadConversion, and version 1.0 fails
  // the int conversion. The entry holding only kind and endY, and the one with startX "x", both
  // report startY, because startY is the first number read. keepsMap is true only for the format
  // and version cases, which fail before the map is cleared.
  const struct {
    std::string doc;
    bool invalidNode;  // else a bad conversion
    std::string key;   // that an invalid-node message names
    bool keepsMap;
  } cases[] = {
      {R"({"format": ["flowchart-table-map"]})", false, "", true},
      {R"({"format": {"a": 1}})", false, "", true},
      {R"({"format": "flowchart-table-map", "version": 1.0})", false, "", true},
      {R"({"format": "flowchart-table-map", "version": null})", false, "", true},
      {R"({"format": "flowchart-table-map", "version": [1]})", false, "", true},
      {R"({"format": "flowchart-table-map", "version": "one"})", false, "", true},
      {std::string(kHeader) + R"("table": {"heightCm": 10}})", true, "widthCm", false},
      {std::string(kHeader) + R"("table": {"widthCm": 20}})", true, "heightCm", false},
      {std::string(kHeader) + R"("table": {"widthCm": "wide", "heightCm": 10}})", false, "", false},
      {std::string(kHeader) + R"("table": {"widthCm": null, "heightCm": 10}})", false, "", false},
      {std::string(kHeader) + R"("table": {"widthCm": 20, "heightCm": [10]}})", false, "", false},
      {std::string(kHeader) + table + R"(, "lines": [{"startX": 1}]})", true, "kind", false},
      {std::string(kHeader) + table + R"(, "lines": [{"kind": ["line"]}]})", false, "", false},
      {std::string(kHeader) + table + R"(, "lines": [{"kind": "line", "endY": 1}]})", true,
       "startY", false},
      {std::string(kHeader) + table +
           R"(, "lines": [{"kind": "line", "startY": 1, "startX": 1, "endX": 1, "widthCm": 1}]})",
       true, "endY", false},
      {std::string(kHeader) + table +
           R"(, "lines": [{"kind": "line", "startY": 1, "endY": 1, "endX": 1, "widthCm": 1}]})",
       true, "startX", false},
      {std::string(kHeader) + table +
           R"(, "lines": [{"kind": "line", "startY": 1, "endY": 1, "startX": 1, "widthCm": 1}]})",
       true, "endX", false},
      {std::string(kHeader) + table +
           R"(, "lines": [{"kind": "line", "startY": 1, "endY": 1, "startX": 1, "endX": 1}]})",
       true, "widthCm", false},
      {std::string(kHeader) + table + R"(, "lines": [{"kind": "line", "startX": "x"}]})", true,
       "startY", false},
      {std::string(kHeader) + table + ", \"lines\": [" + entry +
           R"(, {"kind": "wall", "startY": 1, "endY": "two", "startX": 1, "endX": 1, "widthCm": 1}]})",
       false, "", false},
  };
  for (const auto& c : cases) {
    WorldMap m = sentinel();
    try {
      m.parseFtmap(c.doc);
      // Reaching this line means parseFtmap accepted a document that should fail.
      ADD_FAILURE() << "no error for " << c.doc;
    } catch (const FtmapParseError& e) {
      ADD_FAILURE() << "wrapped error " << e.what() << " for " << c.doc;
    } catch (const YAML::InvalidNode& e) {
      EXPECT_TRUE(c.invalidNode) << c.doc << " gave " << e.what();
      // The key in quotes shows the lookup went through a const node, which reports the missing
      // key rather than creating it.
      EXPECT_NE(std::string(e.what()).find('"' + c.key + '"'), std::string::npos)
          << e.what() << " should name " << c.key;
    } catch (const YAML::BadConversion& e) {
      EXPECT_FALSE(c.invalidNode) << c.doc << " gave " << e.what();
    }
    EXPECT_EQ(isSentinel(m), c.keepsMap) << c.doc;
  }
}

// After the table has been reached, a failure leaves the table read so far and the
// segments before the failing entry; later entries, good or bad, are never reached.
TEST(FtmapReaderTest, LateFailuresLeaveWhatWasRead) {
  // A null, mapping or string lines value is refused; only an absent key ends the read with no
  // segments. In the [1], 7 case the two walls ahead of [1] stay and 7 is never reached. "LINE",
  // null, "" and "walls" all fail the exact kind names.
  const PartRead cases[] = {
      {std::string(kHeader) + kTable + R"(, "lines": null})", "ftmap.lines must be an array", 20,
       10, 0},
      {std::string(kHeader) + kTable + R"(, "lines": {"kind": "line"}})",
       "ftmap.lines must be an array", 20, 10, 0},
      {std::string(kHeader) + kTable + R"(, "lines": "none"})", "ftmap.lines must be an array", 20,
       10, 0},
      {std::string(kHeader) + kTable + R"(, "lines": [5]})", "ftmap.lines entry must be an object",
       20, 10, 0},
      {std::string(kHeader) + kTable + ", \"lines\": [" + kGoodWall + ", " + kGoodWall +
           ", [1], 7]}",
       "ftmap.lines entry must be an object", 20, 10, 2},
      {std::string(kHeader) + kTable + ", \"lines\": [" + kGoodWall + R"(, {"kind": "LINE"}, 7]})",
       "ftmap.lines.kind must be 'line' or 'wall'", 20, 10, 1},
      {std::string(kHeader) + kTable + R"(, "lines": [{"kind": null}]})",
       "ftmap.lines.kind must be 'line' or 'wall'", 20, 10, 0},
      {std::string(kHeader) + kTable + R"(, "lines": [{"kind": ""}]})",
       "ftmap.lines.kind must be 'line' or 'wall'", 20, 10, 0},
      {std::string(kHeader) + kTable + R"(, "lines": [{"kind": "walls"}]})",
       "ftmap.lines.kind must be 'line' or 'wall'", 20, 10, 0},
  };
  expectRefusals(cases);
}

TEST(FtmapReaderTest, TableSizeReadBeforeAFailureStays) {
  // The width is stored before the height's conversion fails. The height keeps the 0 it was reset
  // to, and the segments stay cleared.
  WorldMap m = sentinel();
  EXPECT_THROW(m.parseFtmap(std::string(kHeader) + R"("table": {"widthCm": 20, "heightCm": "x"}})"),
               YAML::BadConversion);
  EXPECT_FLOAT_EQ(m.widthCm, 20);
  EXPECT_FLOAT_EQ(m.heightCm, 0);
  EXPECT_TRUE(m.segments.empty());
}

TEST(FtmapReaderTest, LoadFromDictRejectsUnknownKinds) {
  // Kinds match exactly, so a change of case, a trailing space and the text "null" are all
  // unknown. The first line entry is kept, the wall after the bad kind is never reached, and the
  // new 30 by 20 size is applied.
  for (const char* kind : {"", "Line", "WALL", "line ", "null"}) {
    WorldMap m = sentinel();
    EXPECT_EQ(errorOf([&] {
                m.loadFromDict(
                    30, 20,
                    {{"line", 0, 0, 1, 1, 1}, {kind, 0, 0, 1, 1, 1}, {"wall", 0, 0, 1, 1, 1}});
              }),
              "ftmap.lines.kind must be 'line' or 'wall'")
        << "kind '" << kind << "'";
    EXPECT_FLOAT_EQ(m.widthCm, 30);
    EXPECT_FLOAT_EQ(m.heightCm, 20);
    ASSERT_EQ(m.segments.size(), 1U) << kind;
    EXPECT_EQ(m.segments[0].kind, SegmentKind::LINE);
  }
}

// The reader's messages, and its order of keys; the map is kept whole, whatever comes first
// in the list (an unknown kind included).
TEST(FtmapReaderTest, LoadFromDictRefusesNonFiniteNumbersBeforeChangingAnything) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  using Entry = WorldMap::FtmapDictEntry;
  const Entry good{"wall", 0, 0, 1, 1, 1};
  // Every case must leave the sentinel whole. Sizes are checked before entries, and within an
  // entry the order is startY, endY, startX, endX, widthCm, so the first bad key in that order is
  // named. A non-finite number ahead of an unknown kind is met first, and 3e38 - (-3e38) = 6e38
  // overflows once flipped.
  const struct {
    const char* name;
    float width, height;
    std::vector<Entry> entries;
    const char* message;
  } cases[] = {
      {"NaN width", kNaN, 20, {good}, "ftmap.table.widthCm must be a finite number"},
      {"infinite height", 30, kInf, {}, "ftmap.table.heightCm must be a finite number"},
      {"width before height", -kInf, kNaN, {}, "ftmap.table.widthCm must be a finite number"},
      {"size before entries",
       30,
       kNaN,
       {{"line", kNaN, 0, 0, 0, 0}},
       "ftmap.table.heightCm must be a finite number"},
      {"NaN startY after good entries",
       30,
       20,
       {good, good, {"line", 0, kNaN, 0, 0, 1}},
       "ftmap.lines.startY must be a finite number"},
      {"infinite endY",
       30,
       20,
       {{"line", 0, 0, 0, -kInf, 1}},
       "ftmap.lines.endY must be a finite number"},
      {"NaN startX",
       30,
       20,
       {{"line", kNaN, 0, 0, 0, 1}},
       "ftmap.lines.startX must be a finite number"},
      {"infinite endX",
       30,
       20,
       {{"line", 0, 0, kInf, 0, 1}},
       "ftmap.lines.endX must be a finite number"},
      {"NaN width of a wall",
       30,
       20,
       {{"wall", 0, 0, 1, 1, kNaN}},
       "ftmap.lines.widthCm must be a finite number"},
      {"startY before startX",
       30,
       20,
       {{"line", kInf, kNaN, 0, 0, 1}},
       "ftmap.lines.startY must be a finite number"},
      {"before an unknown kind",
       30,
       20,
       {good, {"line", 0, 0, 0, 0, kInf}, {"Wall", 0, 0, 1, 1, 1}},
       "ftmap.lines.widthCm must be a finite number"},
      {"startY beyond float once flipped",
       30,
       3e38F,
       {good, {"line", 0, -3e38F, 0, 0, 1}},
       "ftmap.lines.startY must be a finite number"},
      {"endY beyond float once flipped",
       30,
       -3e38F,
       {{"line", 0, 0, 0, 3e38F, 1}},
       "ftmap.lines.endY must be a finite number"},
  };
  for (const auto& c : cases) {
    WorldMap m = sentinel();
    EXPECT_EQ(errorOf([&] { m.loadFromDict(c.width, c.height, c.entries); }), c.message) << c.name;
    EXPECT_TRUE(isSentinel(m)) << c.name;
  }
}

// As in a document, the first failure in list order is the one reported: an unknown kind
// before a non-finite number stops the load part-way, keeping the new size and the entries
// before it.
TEST(FtmapReaderTest, LoadFromDictReportsAnUnknownKindBeforeALaterNumber) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The unknown kind at index 1 breaks the loop before the infinite width at index 2 is looked at,
  // so the kind error wins. The first wall is stored flipped by height 20: 12 becomes 8 and 14
  // becomes 6.
  WorldMap m = sentinel();
  EXPECT_EQ(errorOf([&] {
              m.loadFromDict(
                  30, 20,
                  {{"wall", 1, 12, 3, 14, 5}, {"Wall", 0, 0, 1, 1, 1}, {"line", 0, 0, 0, 0, kInf}});
            }),
            "ftmap.lines.kind must be 'line' or 'wall'");
  EXPECT_FLOAT_EQ(m.widthCm, 30);
  EXPECT_FLOAT_EQ(m.heightCm, 20);
  ASSERT_EQ(m.segments.size(), 1U);
  expectSegment(m.segments[0], SegmentKind::WALL, 1, 8, 3, 6, 5);
}

TEST(FtmapReaderTest, LoadFromDictStoresAnythingElseAsGiven) {
  WorldMap m = sentinel();
  // A negative width and a zero height are finite and stored as given; with height 0 the flip only
  // negates y, so 2 becomes -2 and -4 becomes 4.
  m.loadFromDict(-5, 0, {{"wall", -1, 2, 3, -4, -0.5F}});
  EXPECT_FLOAT_EQ(m.widthCm, -5);
  EXPECT_FLOAT_EQ(m.heightCm, 0);
  ASSERT_EQ(m.segments.size(), 1U);
  expectSegment(m.segments[0], SegmentKind::WALL, -1, -2, 3, 4, -0.5F);
  // An empty list clears the segments while taking the new size.
  m.loadFromDict(10, 10, {});
  EXPECT_TRUE(m.segments.empty());
}

class FtmapFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process id, so test processes running at the same time do not share files;
    // TearDown removes it with everything in it.
    tempDir = std::filesystem::temp_directory_path() /
              ("ftmap_reader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(tempDir);
  }
  void TearDown() override { std::filesystem::remove_all(tempDir); }

  std::filesystem::path write(const std::string& name, const std::string& text) {
    const std::filesystem::path p = tempDir / name;
    // Binary mode writes the text byte for byte. The temporary stream closes, and so flushes, at
    // the end of the statement, before the path is used.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  std::filesystem::path tempDir;
};

TEST_F(FtmapFileTest, LoadsAFile) {
  const auto path = write("map.yaml",
                          "format: flowchart-table-map\nversion: 1\n"
                          "table: {widthCm: 40, heightCm: 30}\n"
                          "lines:\n  - {kind: line, startX: 0, startY: 0, endX: 40, endY: 0, "
                          "widthCm: 2}\n");
  WorldMap m;
  m.loadFtmap(path);
  EXPECT_FLOAT_EQ(m.widthCm, 40);
  ASSERT_EQ(m.segments.size(), 1U);
  // Height 30 flips y 0 to 30.
  expectSegment(m.segments[0], SegmentKind::LINE, 0, 30, 40, 30, 2);
}

TEST_F(FtmapFileTest, UnreadablePathsKeepTheMap) {
  // A relative path through a missing directory and a missing file both fail stat; tempDir is a
  // directory, so not a regular file. The message carries each path exactly as passed.
  const std::filesystem::path relative = "no/such/dir/../map.json";
  const std::filesystem::path paths[] = {relative, tempDir / "missing.json", tempDir};
  for (const auto& path : paths) {
    WorldMap m = sentinel();
    EXPECT_EQ(errorOf([&] { m.loadFtmap(path); }), "cannot open ftmap file: " + path.native());
    EXPECT_TRUE(isSentinel(m)) << path;
  }
}

TEST_F(FtmapFileTest, LoadsThroughASymlinkAndUpToTheLimit) {
  std::string text =
      "format: flowchart-table-map\nversion: 1\ntable: {widthCm: 40, heightCm: 30}\n";
  // Padded with newlines to exactly the limit, which is still accepted. stat follows the symlink,
  // so the link counts as the regular file it points to.
  text.resize(libvorn::map::kFtmapMaxBytes, '\n');
  const auto path = write("map.yaml", text);
  std::filesystem::create_symlink(path, tempDir / "link.yaml");
  for (const auto& p : {path, tempDir / "link.yaml"}) {
    WorldMap m = sentinel();
    m.loadFtmap(p);
    EXPECT_FLOAT_EQ(m.widthCm, 40) << p;
    EXPECT_TRUE(m.segments.empty()) << p;
  }
}

// Refused before any parsing, without blocking on a FIFO or reading an endless device or a
// huge file, and without touching the map.
TEST_F(FtmapFileTest, OversizedAndNonRegularFilesAreRefused) {
  const std::string valid = std::string(kHeader) + R"("table": {"widthCm": 40, "heightCm": 30}})";
  // A full limit's worth of spaces after a valid document puts the file just over the limit.
  const auto overLimit = write("over.json", valid + std::string(libvorn::map::kFtmapMaxBytes, ' '));
  const auto sparse = write("sparse.json", valid);
  // A sparse 4 GiB file takes little disk space; the reader stops after kFtmapMaxBytes + 1 bytes,
  // so refusing it does not read the whole file.
  std::filesystem::resize_file(sparse, std::uintmax_t{4} << 30);
  const auto fifo = tempDir / "map.fifo";
  // A FIFO, like /dev/zero and /dev/null below, is not a regular file, so stat refuses it before
  // any open that could block or any read that never ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string tooLarge = "ftmap file larger than 1048576 bytes: ";
  const struct {
    std::filesystem::path path;
    std::string message;
  } cases[] = {
      {overLimit, tooLarge + overLimit.native()},
      {sparse, tooLarge + sparse.native()},
      {fifo, "cannot open ftmap file: " + fifo.native()},
      {"/dev/zero", "cannot open ftmap file: /dev/zero"},
      {"/dev/null", "cannot open ftmap file: /dev/null"},
  };
  for (const auto& c : cases) {
    WorldMap m = sentinel();
    EXPECT_EQ(errorOf([&] { m.loadFtmap(c.path); }), c.message);
    EXPECT_TRUE(isSentinel(m)) << c.path;
  }
}

TEST_F(FtmapFileTest, ParserErrorsPassThrough) {
  WorldMap m = sentinel();
  // An empty file loads as a null root and is refused with the parser's own message.
  EXPECT_EQ(errorOf([&] { m.loadFtmap(write("empty.json", "")); }), "ftmap root must be an object");
  EXPECT_TRUE(isSentinel(m));
  // A table with no keys fails the widthCm lookup, and the InvalidNode passes through loadFtmap
  // unwrapped.
  EXPECT_THROW(m.loadFtmap(write("bad.json", std::string(kHeader) + "\"table\": {}}")),
               YAML::InvalidNode);
}

}  // namespace
