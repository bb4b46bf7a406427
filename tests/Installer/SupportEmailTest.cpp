// The support e-mail: a mailto link opened through the workspace and logged.
#include <gtest/gtest.h>

#include "Doubles/FixedProcessInfo.h"
#include "Doubles/RecordingWorkspace.h"
#include "InstallerSteps/InstallerSettings.h"
#include "InstallerSteps/Utilities.h"
#include "InstallerTestSupport.h"
#include "Platform/URL.h"

namespace qvd {
namespace {

using namespace testing_support;

// The query items of a link, names and values decoded, in order.
std::vector<std::pair<std::string, std::string>> queryItems(const std::string& link) {
  std::vector<std::pair<std::string, std::string>> items;
  const auto question = link.find('?');
  if (question == std::string::npos) return items;
  std::string query = link.substr(question + 1);
  std::size_t from = 0;
  while (from <= query.size()) {
    auto amp = query.find('&', from);
    if (amp == std::string::npos) amp = query.size();
    const std::string item = query.substr(from, amp - from);
    const auto equals = item.find('=');
    items.emplace_back(platform::percentDecode(item.substr(0, equals)).value_or("<bad>"),
                       equals == std::string::npos
                           ? "<no value>"
                           : platform::percentDecode(item.substr(equals + 1)).value_or("<bad>"));
    from = amp + 1;
  }
  return items;
}

TEST(SupportEmail, OpensAndLogsAMailtoLinkWithSubjectAndBody) {
  struct Case {
    platform::OperatingSystemVersion version;
    std::string body;
    std::string subject;
  };
  const std::vector<Case> cases = {
      // The chain text of an error: several lines, and characters a query gives a meaning.
      {{14, 4, 1},
       "RegistryKey.createSubKey(x) failed\n  disk I/O error (code: 10)\n"
       "a&b=c #1 100% +more ?q ü",
       "QV install issues macOS 14.4.1"},
      // From the panel: an empty body is still sent; a patch number 0 is written.
      {{15, 0, 0}, "", "QV install issues macOS 15.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    sandbox::Sandbox sandbox;
    doubles::FixedProcessInfo processInfo(c.version);
    doubles::RecordingWorkspace workspace;
    workspace.openResult = false;  // no mail program: the link is logged all the same

    Utilities::createSupportEmail(processInfo, workspace, c.body);

    ASSERT_EQ(workspace.openedURLs.size(), 1u);
    const std::string link = workspace.openedURLs[0].absoluteString();
    EXPECT_TRUE(link.starts_with(std::string("mailto:") + installer::kSupportAddress + "?"))
        << link;
    EXPECT_EQ(link.find_first_of(" \n"), std::string::npos) << link;
    using Items = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(queryItems(link), (Items{{"subject", c.subject}, {"body", c.body}})) << link;
    EXPECT_EQ(logEntries(sandbox), std::vector<std::string>{link});
  }
}

}  // namespace
}  // namespace qvd
