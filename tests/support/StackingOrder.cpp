#include "support/StackingOrder.h"

// Only Xlib here: its macros clash with the framework's names elsewhere.
#include <X11/Xlib.h>

namespace QuorvinTest
{
std::vector<int> stackingIndicesOfWindows (const std::vector<unsigned long>& windows)
{
    std::vector<int> indices (windows.size(), -1);
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return indices;

    const ::Window root = DefaultRootWindow (display);
    ::Window rootReturn = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int numChildren = 0;
    std::vector<::Window> topLevels;

    // A window manager may have put a window into a frame of its own: the frame is what is stacked.
    for (auto window : windows)
    {
        ::Window topLevel = window;

        while (topLevel != 0 && XQueryTree (display, topLevel, &rootReturn, &parent, &children, &numChildren) != 0)
        {
            if (children != nullptr)
                XFree (children);

            if (parent == root)
                break;

            topLevel = parent;
        }

        topLevels.push_back (topLevel);
    }

    // The root's children come bottom first.
    if (XQueryTree (display, root, &rootReturn, &parent, &children, &numChildren) != 0)
    {
        for (unsigned int i = 0; i < numChildren; ++i)
            for (size_t w = 0; w < topLevels.size(); ++w)
                if (topLevels[w] != 0 && children[i] == topLevels[w])
                    indices[w] = (int) i;

        if (children != nullptr)
            XFree (children);
    }

    XCloseDisplay (display);
    return indices;
}
} // namespace QuorvinTest
