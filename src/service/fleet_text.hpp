#pragma once
// The JSON texts of the fleet answers (overview, episodes, series), produced a part at a time from
// the data each query gathered, so that a long answer never exists whole in memory. Each owns its
// outcome; not synchronised, one reader at a time.
#include <cstddef>
#include <string>

#include "service/answer_text.hpp"
#include "service/results.hpp"

namespace kestrum::service {

// {"count":N,"evicted":[...],"rows":[...]} from rows and evicted entries already written as JSON.
class OverviewText final : public PiecewiseText {
 public:
  explicit OverviewText(OverviewOutcome::Rows rows);

 private:
  void write_element(std::string& out, std::size_t list, std::size_t index) override;

  OverviewOutcome::Rows rows_;
};

// {"count":N,"episodes":[...]} with ,"truncated":true when the limit dropped episodes; each
// episode is written from its fold.
class EpisodesText final : public PiecewiseText {
 public:
  explicit EpisodesText(EpisodesOutcome::Episodes episodes);

 private:
  void write_element(std::string& out, std::size_t list, std::size_t index) override;

  EpisodesOutcome::Episodes episodes_;
};

// {"busy":[...],"failed":[...],"fields":[...],"missing":[...],"series":[...]}: the tags of each
// kind of outcome, then the entry of every tag that has one, in walk order. The entries are the
// text the tag walks wrote (no larger than the columns they come from).
class SeriesText final : public PiecewiseText {
 public:
  explicit SeriesText(SeriesOutcome::Series series);

 private:
  void write_element(std::string& out, std::size_t list, std::size_t index) override;

  std::vector<std::string> entries_;
};

}  // namespace kestrum::service
