// The installer's entry: the shared application with the delegate, and its event loop.
#include <memory>

#include "AppDelegate.h"
#include "Platform/UI/Application.h"

int main() {
  auto& application = qvd::platform::Application::shared();
  auto delegate = std::make_shared<qvd::AppDelegate>();
  application.setDelegate(delegate.get());
  const int status = application.run();
  application.setDelegate(nullptr);
  delegate.reset();
  (void)status;
  return 0;
}
