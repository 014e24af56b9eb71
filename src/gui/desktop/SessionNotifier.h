#pragma once

#include <memory>

class Notifier;

// The desktop's notification service on the session bus, with the program icon.
std::unique_ptr<Notifier> makeSessionNotifier();
