/*
 * Builds the field whitelists that argument checks quote, and resolves a `fields` text into a
 * FieldSet. The name and membership helpers read the static tables of models. resolve_fields
 * matches each comma-separated piece against the caller's list and stores views into that list, so
 * the set stays valid after the argument text is gone.
 */
#include "service/fields.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/records.hpp"
#include "platform/text/text.hpp"

namespace kestrum::service {

template <typename R>
std::string counter_names() {
  std::string out;
  for (const auto& c : models::counters_of<R>()) {
    if (!out.empty()) out += ", ";
    out += c.name;
  }
  return out;
}

// Explicit instantiations: the header's templates link only for these two record types.
template std::string counter_names<models::ClientStats>();
template std::string counter_names<models::ServerStats>();

template <typename R>
bool is_counter(std::string_view name) {
  return std::ranges::any_of(models::counters_of<R>(), [&](const auto& c) { return c.name == name; });
}

template bool is_counter<models::ClientStats>(std::string_view);
template bool is_counter<models::ServerStats>(std::string_view);

bool is_client_gauge(std::string_view name) {
  return std::ranges::any_of(models::kClientGauges, [&](const auto& g) { return g.name == name; });
}

std::string gauge_names() {
  std::string out;
  for (const auto& g : models::kClientGauges) {
    if (!out.empty()) out += ", ";
    out += g.name;
  }
  return out;
}

// Duplicates are ignored, so a name keeps the position of its first add.
void FieldSet::add(std::string_view name) {
  if (!contains(name)) names_.push_back(name);
}

bool FieldSet::contains(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

platform::Expected<std::optional<FieldSet>> resolve_fields(OptText text, FieldList list, bool allow_delta) {
  if (!text) return std::optional<FieldSet>{};
  static constexpr std::string_view kDelta = "delta";
  FieldSet set;
  bool named = false;
  std::size_t start = 0;
  // `<=` lets the text after the last comma, or the whole text when there is none, form a piece.
  // Example: "lost,,sent," yields lost, an empty piece, sent and another empty piece; the empty
  // ones are skipped.
  while (start <= text->size()) {
    std::size_t comma = text->find(',', start);
    if (comma == std::string_view::npos) comma = text->size();
    const auto piece = text::trim_unicode_space(text->substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    if (piece == kDelta) {
      if (!allow_delta) return platform::Failure{"unknown field 'delta'"};
      named = true;
      continue;
    }
    const auto it = std::find(list.begin(), list.end(), piece);
    if (it == list.end()) return platform::Failure{fmt::format("unknown field '{}'", piece)};
    // Adds the list's own entry rather than `piece`, so the view points at static storage and not
    // into the caller's text.
    set.add(*it);
    named = true;
  }
  // Present text that names nothing, such as "" or " , ", is refused. "delta" alone counts as
  // naming a field when allow_delta is set.
  if (!named) return platform::Failure{"fields must name at least one field"};
  // These keys follow the named ones, unless already named, in which case they keep their earlier
  // place.
  set.add("tag");
  set.add("sequence");
  set.add("timestamp");
  if (allow_delta) set.add(kDelta);
  return std::optional<FieldSet>{std::move(set)};
}

}  // namespace kestrum::service
