// The connection layer's shared pieces (sql.hpp): reading row values, and statements
// run over many rows (one per row on SQLite, one per chunk of arrays on PostgreSQL).
#include <algorithm>
#include <charconv>

#include "server/store/sql.hpp"

namespace tvs::sql {

bool Row::null(std::size_t i) const {
  return i >= values.size() || std::holds_alternative<std::monostate>(values[i]);
}

std::int64_t Row::i64(std::size_t i) const {
  if (i >= values.size()) return 0;
  if (auto* n = std::get_if<std::int64_t>(&values[i])) return *n;
  if (auto* s = std::get_if<std::string>(&values[i])) {
    std::int64_t v = 0;
    std::from_chars(s->data(), s->data() + s->size(), v);
    return v;
  }
  return 0;
}

std::string Row::text(std::size_t i) const {
  if (i >= values.size()) return {};
  if (auto* s = std::get_if<std::string>(&values[i])) return *s;
  if (auto* n = std::get_if<std::int64_t>(&values[i])) return std::to_string(*n);
  return {};
}

namespace {

// PostgreSQL's array text: {1,2,NULL} and {"a","b\"c"}.
void appendElement(std::string& out, const Value& v, bool text) {
  if (std::holds_alternative<std::monostate>(v)) {
    out += "NULL";
  } else if (auto* n = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*n);
  } else {
    const std::string& s = std::get<std::string>(v);
    if (!text) {
      out += s;
      return;
    }
    out += '"';
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
}

constexpr std::size_t kChunkRows = 4000;

}  // namespace

void bulk(Tx& tx, const BulkSql& sql, const std::vector<Value>& flat) {
  const std::string_view types(sql.types);
  const std::size_t width = types.size();
  if (width == 0 || flat.empty()) return;
  const std::size_t rows = flat.size() / width;
  if (!tx.postgres()) {
    const std::string rowSql(sql.rowSql);
    for (std::size_t r = 0; r < rows; ++r) {
      tx.queryv(rowSql, std::span<const Value>(flat.data() + r * width, width));
    }
    return;
  }
  const std::string arraySql(sql.arraySql);
  std::vector<Value> arrays(width);
  for (std::size_t first = 0; first < rows; first += kChunkRows) {
    const std::size_t last = std::min(rows, first + kChunkRows);
    for (std::size_t c = 0; c < width; ++c) {
      std::string a = "{";
      for (std::size_t r = first; r < last; ++r) {
        if (r > first) a += ',';
        appendElement(a, flat[r * width + c], types[c] == 't');
      }
      a += '}';
      arrays[c] = std::move(a);
    }
    tx.queryv(arraySql, arrays);
  }
}

}  // namespace tvs::sql
