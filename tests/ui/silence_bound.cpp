// Prints how long the window lets zorvek-send stay silent, in whole seconds rounded up,
// so that the window's tests under Xvfb take the bound from where the window does.
#include <chrono>
#include <iostream>

#include "channel/progress_channel.h"

int main()
{
    std::cout << std::chrono::ceil<std::chrono::seconds>(zorvek::ProgressSilenceLimit).count() << '\n';
}
