// Runs on the build machine, linked with its utf8proc. Writes that utf8proc's Unicode properties
// as a table for the cross build's stand-in, and the digests that the stand-in must reproduce.
//   write_property_table TABLE_FILE DIGEST_FILE

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "utf8proc_digest.h"

namespace {

constexpr utf8proc_int32_t kCodePoints = 0x110000;
constexpr utf8proc_int32_t kPageSize = 256;

// The properties a table row keeps: those that do not point into utf8proc's tables of mappings.
using Row =
    std::tuple<int, int, int, int, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned>;

// The order here must match the names that initializer() unpacks; several neighbours share a type,
// so a swap would compile unnoticed.
Row row_of(const utf8proc_property_t& p) {
  return {p.category,       p.combining_class, p.bidi_class,       p.decomp_type, p.bidi_mirrored,
          p.comp_exclusion, p.ignorable,       p.control_boundary, p.charwidth,   p.boundclass};
}

// Turns a row into a C++ designated initializer, whose fields must follow the declaration order of
// utf8proc_property_t. The mapping indices are all written as kNone, since the table carries none
// of the mappings they would point to.
std::string initializer(const Row& r) {
  const auto [category, combining, bidi, decomp, mirrored, exclusion, ignorable, boundary, width,
              bound] = r;
  char text[400];
  std::snprintf(text, sizeof text,
                "{.category = %d, .combining_class = %d, .bidi_class = %d, .decomp_type = %d, "
                ".decomp_seqindex = kNone, .casefold_seqindex = kNone, "
                ".uppercase_seqindex = kNone, .lowercase_seqindex = kNone, "
                ".titlecase_seqindex = kNone, .comb_index = kNone, .bidi_mirrored = %u, "
                ".comp_exclusion = %u, .ignorable = %u, .control_boundary = %u, .charwidth = %u, "
                ".pad = 0, .boundclass = %u}",
                category, combining, bidi, decomp, mirrored, exclusion, ignorable, boundary, width,
                bound);
  return text;
}

// Rows are numbered in order of first use; row 0 is what utf8proc gives outside Unicode's range.
struct Table {
  std::vector<Row> rows;
  std::vector<std::uint16_t> page_starts;  // per page of 256 code points, into row_indices
  std::vector<std::uint16_t> row_indices;  // the pages that differ, one after the other
};

// Returns the row's existing number, or appends the row and returns its position. The size is read
// before the append, so the number is the index the row is about to get.
std::uint16_t row_number(std::map<Row, std::uint16_t>& numbers, std::vector<Row>& rows,
                         const Row& row) {
  auto [it, added] = numbers.try_emplace(row, static_cast<std::uint16_t>(rows.size()));
  if (added) rows.push_back(row);
  return it->second;
}

Table build_table() {
  Table table;
  std::map<Row, std::uint16_t> numbers;
  std::map<std::vector<std::uint16_t>, std::uint16_t> pages;
  row_number(numbers, table.rows, row_of(*utf8proc_get_property(-1)));
  for (utf8proc_int32_t first = 0; first < kCodePoints; first += kPageSize) {
    std::vector<std::uint16_t> page;
    for (utf8proc_int32_t c = first; c < first + kPageSize; ++c) {
      page.push_back(row_number(numbers, table.rows, row_of(*utf8proc_get_property(c))));
    }
    // Identical pages share one run of row_indices. The first page starts at 0 and the next
    // different one at 256; a later repeat of the first gets 0 again and appends nothing.
    auto [it, added] =
        pages.try_emplace(page, static_cast<std::uint16_t>(table.row_indices.size()));
    if (added) table.row_indices.insert(table.row_indices.end(), page.begin(), page.end());
    table.page_starts.push_back(it->second);
  }
  return table;
}

void write_numbers(std::ostream& out, const char* declaration,
                   const std::vector<std::uint16_t>& numbers) {
  out << declaration << " = {";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << numbers[i] << ',';
  }
  out << "\n};\n";
}

void write_table(std::ostream& out, const Table& table) {
  out << "// Written by write_property_table from utf8proc " << utf8proc_version() << " (Unicode "
      << utf8proc_unicode_version() << ").\n\n"
      << "constexpr utf8proc_uint16_t kNone = UINT16_MAX;\n\n"
      << "constexpr utf8proc_property_t kRows[] = {\n";
  for (const Row& row : table.rows) out << "    " << initializer(row) << ",\n";
  out << "};\n\n";
  write_numbers(out, "constexpr std::uint16_t kPageStarts[]", table.page_starts);
  write_numbers(out, "constexpr std::uint16_t kRowIndices[]", table.row_indices);
}

void write_digests(std::ostream& out) {
  namespace d = marquill::utf8proc_digest;
  // The u suffix matters: a digest can exceed the largest signed 64-bit value, which a plain
  // decimal literal cannot hold.
  out << "// Written by write_property_table from utf8proc " << utf8proc_version() << ".\n\n"
      << "#pragma once\n\n#include <cstdint>\n\n"
      << "constexpr std::uint64_t kDecodingDigest = " << d::decoding() << "u;\n"
      << "constexpr std::uint64_t kEncodingDigest = " << d::encoding() << "u;\n"
      << "constexpr std::uint64_t kPropertiesDigest = " << d::properties() << "u;\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_property_table TABLE_FILE DIGEST_FILE\n";
    return 2;
  }
  const Table built = build_table();
  // The casts to 16 bits made while building wrap silently, so the true vector sizes are checked
  // before anything is written. With 256 entries a page, 255 distinct pages (65280 entries) pass
  // and 256 (65536) do not.
  if (built.rows.size() > UINT16_MAX || built.row_indices.size() > UINT16_MAX) {
    std::cerr << "write_property_table: the table outgrew its 16-bit indices\n";
    return 1;
  }
  std::ofstream table(argv[1]);
  write_table(table, built);
  std::ofstream digests(argv[2]);
  write_digests(digests);
  // A stream that could not be opened stays failed through the writes, so this one test covers
  // opening too.
  return table && digests ? 0 : 1;
}
