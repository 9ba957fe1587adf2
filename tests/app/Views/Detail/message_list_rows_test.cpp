#include <gtest/gtest.h>

#include <random>

#include "Views/Detail/MessagePreparation.h"

namespace tamsel::app {
namespace {

// The tree against plain running sums: every start, every offset's row, after
// sizes change, rows are added and taken off, over sizes that include zeros
// and counts that are and are not powers of two.
TEST(RowOffsets, AnswersAsPlainRunningSums) {
  std::mt19937 random(7);
  for (const int count : {0, 1, 2, 3, 7, 8, 9, 64, 100, 1000}) {
    SCOPED_TRACE(count);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) sizes.push_back(int(random() % 4 == 0 ? 0 : random() % 500));
    RowOffsets offsets;
    offsets.assign(sizes);
    const auto check = [&](const char* after) {
      SCOPED_TRACE(after);
      ASSERT_EQ(offsets.size(), sizes.size());
      qint64 sum = 0;
      for (size_t i = 0; i <= sizes.size(); ++i) {
        ASSERT_EQ(offsets.before(i), sum) << "row " << i;
        if (i < sizes.size()) sum += sizes[i];
      }
      EXPECT_EQ(offsets.total(), sum);
      // Each offset's row is the first whose end lies beyond it.
      for (qint64 y = -2; y <= sum + 2; y += std::max<qint64>(1, sum / 300)) {
        size_t expected = 0;
        for (qint64 end = 0; expected < sizes.size(); ++expected) {
          end += sizes[expected];
          if (end > y) break;
        }
        ASSERT_EQ(offsets.rowAt(y), y < 0 ? 0 : expected) << "offset " << y;
      }
    };
    check("assign");
    for (int step = 0; step < 20 && count > 0; ++step) {
      const size_t i = random() % sizes.size();
      const int size = int(random() % 700);
      offsets.add(i, size - sizes[i]);
      sizes[i] = size;
    }
    check("add");
    for (int step = 0; step < 5; ++step) {
      sizes.push_back(int(random() % 300));
      offsets.append(sizes.back());
    }
    check("append");
    sizes.pop_back();
    offsets.popBack();
    check("popBack");
  }
}

// Rows prepared off the window's thread carry their estimates and places;
// without shapes or metrics they carry none, and the list makes them itself.
TEST(MessageListRows, EstimatesAndPlacesOnlyWithShapesAndMetrics) {
  MessageRowMetrics metrics;
  metrics.separator = 20;
  metrics.bubble = 80;
  metrics.spacing = 18;
  metrics.perLine[0] = metrics.perLine[1] = 50;
  metrics.lineSpacing[0] = metrics.lineSpacing[1] = 16;
  QList<MessageShape> shapes;
  for (int i = 0; i < 5; ++i) shapes.append({ChatMessageKind::assistant, false, i, 60 * i});

  MessageListRows rows;
  fillMessageListRows({2, 3}, 5, rows, &shapes, metrics);
  ASSERT_EQ(rows.rows.size(), 7u);
  EXPECT_EQ(rows.rowOfIndex, (std::vector<int>{1, 2, 4, 5, 6}));
  ASSERT_EQ(rows.metrics, metrics);
  ASSERT_EQ(rows.offsets.size(), rows.rows.size());
  qint64 top = 0;
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    const MessageListRow& row = rows.rows[r];
    const int expected = row.kind == MessageListRow::Kind::separator
                             ? metrics.separator
                             : estimatedBubbleHeight(shapes[row.index], metrics, false);
    EXPECT_EQ(row.height, expected) << "row " << r;
    EXPECT_EQ(rows.offsets.before(r), top) << "row " << r;
    top += row.height + metrics.spacing;
  }

  for (const bool withShapes : {false, true}) {
    MessageListRows bare;
    fillMessageListRows({2, 3}, 5, bare, withShapes ? &shapes : nullptr,
                        withShapes ? std::nullopt : std::optional(metrics));
    EXPECT_EQ(bare.rows.size(), 7u);
    EXPECT_FALSE(bare.metrics.has_value());
    EXPECT_EQ(bare.offsets.size(), 0u);
  }
}

}  // namespace
}  // namespace tamsel::app
