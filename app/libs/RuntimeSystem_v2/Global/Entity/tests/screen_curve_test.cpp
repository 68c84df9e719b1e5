/*
 * Checks how screens and pressure curves are read from JSON, compared and written back. Most tests
 * build an entity from a short text, look at its fields, and compare the compact text it writes
 * with an exact string. The repositories hold shared pointers, so a change made through an element
 * shows in later comparisons and searches of that list. Equality goes by value, which lets a
 * separately read entity be found in another list. Curve labels also depend on the localisation
 * that the fixture binds.
 */
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tests/entity_fixture.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_pressure_curve.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_screen.h"

namespace app::runtime_system {
namespace {

using testing::json;
using testing::text;
using testing::Value;

class ScreenCurveTest : public testing::EntityTest {};

TEST_F(ScreenCurveTest, ScreensWriteEveryMemberWhateverWasRead) {
  struct Case {
    const char* in;
    const char* out;
  };
  // 4294967297 is 2^32 + 1, so 1 is left, and -1 has all bits set, so it becomes 4294967295. A
  // partly given frame is filled with zeros, and its whole numbers are written with a fraction:
  // 1920 gives 1920.0.
  const Case cases[] = {
      {R"({})",
       R"({"display_id":0,"frame":{"height":0.0,"width":0.0,"x":0.0,"y":0.0},"is_mirrored":false,"localized_name":"","vendor":0})"},
      {R"({"display_id":7,"localized_name":"Studio","frame":{"x":-1920.5,"width":1920},"vendor":2147483647,"is_mirrored":true})",
       R"({"display_id":7,"frame":{"height":0.0,"width":1920.0,"x":-1920.5,"y":0.0},"is_mirrored":true,"localized_name":"Studio","vendor":2147483647})"},
      // Wider numbers keep their low 32 bits.
      {R"({"display_id":4294967297,"vendor":-1})",
       R"({"display_id":1,"frame":{"height":0.0,"width":0.0,"x":0.0,"y":0.0},"is_mirrored":false,"localized_name":"","vendor":4294967295})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(TRRuntimeScreen(json(c.in)).coreJSONObject()), c.out) << c.in;
  }
  // A missing name stays unset in the entity and becomes "" only when written.
  EXPECT_FALSE(TRRuntimeScreen(json("{}")).localizedName.has_value());
}

// The neighbouring value 2147483646 must not match, which rules out a range check.
TEST_F(ScreenCurveTest, VexaScreenIsTheLargestSigned32BitVendor) {
  TRRuntimeScreen screen;
  screen.vendor = 2147483647;
  EXPECT_TRUE(screen.isVexaScreen());
  screen.vendor = 2147483646;
  EXPECT_FALSE(screen.isVexaScreen());
}

// The two screens start out differing only in frame.x, 0 against 10. Each step then changes one
// member, so every expectation depends on that member alone.
TEST_F(ScreenCurveTest, ScreenPropertyEqualityIgnoresFrameAndMirroringValueEqualityDoesNot) {
  TRRuntimeScreen a(json(R"({"display_id":1,"localized_name":"A","vendor":3,"frame":{"x":0}})"));
  TRRuntimeScreen b(json(R"({"display_id":1,"localized_name":"A","vendor":3,"frame":{"x":10}})"));
  EXPECT_TRUE(a.isEqualToScreenProperty(b));
  EXPECT_FALSE(a == b);
  b.frame = a.frame;
  EXPECT_TRUE(a == b);
  b.isMirrored = true;
  EXPECT_TRUE(a.isEqualToScreenProperty(b));
  EXPECT_FALSE(a == b);
  b.isMirrored = false;
  // An unset name is not equal to "A", so the property comparison fails as well.
  b.localizedName.reset();
  EXPECT_FALSE(a.isEqualToScreenProperty(b));
}

TEST_F(ScreenCurveTest, RepositoryIsABareArrayInOrderAndRebuiltEqualListsCompareEqual) {
  const Value list = json(R"([{"display_id":2},null,"x",{"display_id":1,"vendor":2147483647}])");
  const TRScreensRepository stored(list);
  ASSERT_EQ(stored.count(), 2u);  // what gives no screen is left out
  EXPECT_EQ(stored[0]->displayID, 2u);
  EXPECT_EQ(stored.objectAtIndex(1)->displayID, 1u);
  // Sixteen characters reach just past the first display_id, enough to show that the array has no
  // wrapping object and that the order was kept.
  EXPECT_EQ(text(stored.coreJSONObject()).substr(0, 16), R"([{"display_id":2)");

  const TRScreensRepository rebuilt(list);
  EXPECT_TRUE(stored == rebuilt);
  EXPECT_EQ(rebuilt.indexOfObject(*stored[1]), 1u);
  // The repository is const but its elements are pointers to changeable screens, so this edit
  // alters the list's content. `stored` has screens of its own and keeps the old value.
  rebuilt[1]->isMirrored = true;
  EXPECT_FALSE(stored == rebuilt);
  // The search uses full equality, so a difference in mirroring is enough to lose the match.
  EXPECT_EQ(rebuilt.indexOfObject(*stored[1]), kTRNotFound);

  EXPECT_EQ(TRScreensRepository(json("[]")).count(), 0u);
  EXPECT_EQ(text(TRScreensRepository(json("[]")).coreJSONObject()), "[]");
  EXPECT_TRUE(TRScreensRepository() == TRScreensRepository(json("[]")));
}

// An index below the count replaces and an index equal to the count appends. The display IDs go
// from [1] to [1, 2] to [2, 2], so one screen may fill two places. Index 3 with a count of 2 would
// leave a gap and throws.
TEST_F(ScreenCurveTest, RepositorySetObjectReplacesOrAppendsAtTheEnd) {
  TRScreensRepository repository;
  auto first = std::make_shared<TRRuntimeScreen>();
  first->displayID = 1;
  repository.setObject(first, 0);
  auto second = std::make_shared<TRRuntimeScreen>();
  second->displayID = 2;
  repository.setObject(second, 1);
  repository.setObject(second, 0);
  EXPECT_EQ(repository.count(), 2u);
  // This compares pointers, so the list must hold the very object it was given and not a copy.
  EXPECT_EQ(repository.firstObject(), second);
  EXPECT_THROW(repository.setObject(first, 3), std::out_of_range);
}

// An empty object still makes a point at (0, 0), while null makes none, so four entries give three
// points.
TEST_F(ScreenCurveTest, CurvePointsReadMissingCoordinatesAsZero) {
  const TRRuntimePressureCurve curve(json(R"({"label":"x","data_points":[{"x":0.5},{"y":1},{},null]})"));
  ASSERT_TRUE(curve.dataPoints.has_value());
  ASSERT_EQ(curve.dataPoints->size(), 3u);
  EXPECT_EQ((*curve.dataPoints)[0]->point, (framework::foundation::CGPoint{0.5, 0}));
  EXPECT_EQ((*curve.dataPoints)[1]->point, (framework::foundation::CGPoint{0, 1}));
  EXPECT_EQ((*curve.dataPoints)[2]->point, (framework::foundation::CGPoint{0, 0}));
  // A missing list is kept apart from an empty one in memory, though both are written as [].
  EXPECT_FALSE(TRRuntimePressureCurve(json(R"({"label":"x"})")).dataPoints.has_value());
  EXPECT_EQ(text(TRRuntimePressureCurve(json(R"({"label":null})")).coreJSONObject()), R"({"data_points":[],"label":""})");
}

// The step is one-way: the key is replaced by its text on reading, so the JSON written afterwards
// no longer holds the key.
TEST_F(ScreenCurveTest, CurveLabelIsLocalisedOnReadingAndTheTextIsWhatIsWritten) {
  const TRRuntimePressureCurve known(json(R"({"label":"sidebar/magicGesture/eraserTitle","data_points":[{"x":1,"y":1}]})"));
  EXPECT_EQ(known.label, "Eraser");
  EXPECT_EQ(text(known.coreJSONObject()), R"({"data_points":[{"x":1.0,"y":1.0}],"label":"Eraser"})");
  // A label without localisation, such as a localised text read back, stays as it is.
  EXPECT_EQ(TRRuntimePressureCurve(json(R"({"label":"no/such/key"})")).label, "no/such/key");
  EXPECT_EQ(TRRuntimePressureCurve(known.coreJSONObject()).label, "Eraser");
  EXPECT_EQ(TRRuntimePressureCurve(json("{}")).label, "");
}

TEST_F(ScreenCurveTest, CurveRepositoryFindsASeparatelyReadEqualCurve) {
  const char* curves = R"([{"label":"a","data_points":[{"x":0,"y":0}]},{"label":"b","data_points":[{"x":0.25,"y":0.5}]}])";
  const QXCurveRepository repository(json(curves));
  ASSERT_EQ(repository.count(), 2u);
  // The temporary repository goes at the end of this line, but the copied pointer keeps its curve
  // alive.
  const auto again = QXCurveRepository(json(curves))[1];
  EXPECT_EQ(repository.indexOfObject(*again), 1u);
  // Only the list in `again` gets the new point. Its y is now 0.75 against 0.5 in the repository,
  // so the search finds nothing.
  again->dataPoints->at(0) = TRRuntimePointReference::referenceWithPoint({0.25, 0.75});
  EXPECT_EQ(repository.indexOfObject(*again), kTRNotFound);
  EXPECT_EQ(text(repository.coreJSONObject()),
            R"([{"data_points":[{"x":0.0,"y":0.0}],"label":"a"},{"data_points":[{"x":0.25,"y":0.5}],"label":"b"}])");
}

// The copy has its own list of the same point objects. Replacing or removing an entry affects one
// curve only, whereas changing a point in place would show in both.
TEST_F(ScreenCurveTest, CurveCopySharesThePointsButNotTheList) {
  TRRuntimePressureCurve curve(json(R"({"label":"a","data_points":[{"x":0.5,"y":0.5}]})"));
  const auto copy = curve.copy();
  EXPECT_TRUE(*copy == curve);
  EXPECT_EQ(copy->dataPoints->at(0), curve.dataPoints->at(0));
  copy->dataPoints->clear();
  EXPECT_EQ(curve.dataPoints->size(), 1u);
  EXPECT_FALSE(*copy == curve);
}

TEST_F(ScreenCurveTest, PointDescriptionNamesClassAddressAndPoint) {
  const TRRuntimePointReference point({0.5, 0});
  const std::string description = point.description();
  // The address differs from run to run, so only the text around it is compared.
  EXPECT_TRUE(description.starts_with("<TRRuntimePointReference: 0x")) << description;
  EXPECT_TRUE(description.ends_with(" point={0.5, 0}>")) << description;
}

}  // namespace
}  // namespace app::runtime_system
