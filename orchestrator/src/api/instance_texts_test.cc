/*
 * Checks that a text handed out by InstanceTexts equals what write_instance_json gives for the
 * same instance, whether it was reused or freshly written. The tests go from reuse and rewriting,
 * through an instance that cannot be written, to more names than kMaxNames. Comparing the returned
 * pointers shows reuse; comparing the strings behind them shows the content.
 */
#include "api/instance_texts.h"

#include <gtest/gtest.h>

#include "reconciler/discovery/instance_discovery.h"
#include "reconciler/records/test_markers.h"

namespace corvane::api {
namespace {

ServiceInstance running(const std::string& name) {
  return InstanceDiscovery::marker_to_instance(corvane::testing::binary_marker(name)).value();
}

// A text is reused only for an equal instance; any change in the definition or the status is
// written afresh, and the text is always what write_instance_json gives.
TEST(InstanceTextsTest, ReusesATextOnlyForAnEqualInstance) {
  InstanceTexts texts;
  ServiceInstance web = running("web");
  auto first = texts.text_of(web).value();
  EXPECT_EQ(*first, write_instance_json(web).value());
  EXPECT_EQ(texts.text_of(running("web")).value(), first);  // equal: the same text, not written again

  ServiceInstance changed_status = web;
  changed_status.status.health.consecutive_failures = 3;
  ServiceInstance changed_definition = web;
  changed_definition.service.label = "Web";
  ServiceInstance other_path = web;
  other_path.status.stdout_path = "/elsewhere/stdout.log";
  // web comes last, after three variants under its own name, so its text must be right again even
  // if a variant has taken its place.
  for (const ServiceInstance* changed : {&changed_status, &changed_definition, &other_path, &web}) {
    auto text = texts.text_of(*changed).value();
    EXPECT_EQ(*text, write_instance_json(*changed).value());
  }
  // Shows that the counter reaches the text at all; a writer that left it out would pass the loop
  // above.
  EXPECT_NE(*texts.text_of(changed_status).value(), *first);
}

TEST(InstanceTextsTest, AnInstanceThatCannotBeWrittenGivesTheWritersError) {
  InstanceTexts texts;
  ServiceInstance web = running("web");
  // The byte 0xff cannot occur in UTF-8, so the writer fails. The same name with a valid path must
  // then succeed, so a failure may leave nothing behind.
  web.status.stdout_path = std::string("/data/\xff/stdout.log");
  EXPECT_EQ(texts.text_of(web).error(), "path contains invalid UTF-8 characters");
  web.status.stdout_path = "/data/web/stdout.log";
  EXPECT_EQ(*texts.text_of(web).value(), write_instance_json(web).value());
}

TEST(InstanceTextsTest, ManyNamesStayBoundedAndCorrect) {
  InstanceTexts texts;
  for (std::size_t i = 0; i < InstanceTexts::kMaxNames + 10; ++i) {
    ServiceInstance s = running("svc-" + std::to_string(i));
    ASSERT_EQ(*texts.text_of(s).value(), write_instance_json(s).value()) << i;
    ASSERT_LE(texts.size(), InstanceTexts::kMaxNames);
  }
  // The first kMaxNames names fill it, the next one finds it full and becomes the first of a new
  // start, and nine more follow: 1 + 9 = 10.
  EXPECT_EQ(texts.size(), 10u);  // it started afresh once
  ServiceInstance first = running("svc-0");
  EXPECT_EQ(*texts.text_of(first).value(), write_instance_json(first).value());
}

}  // namespace
}  // namespace corvane::api
