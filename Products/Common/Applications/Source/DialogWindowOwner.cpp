#include "DialogWindowOwner.h"

#include "MainWindow.h"

// Xlib's names (Window, None, Status) clash with ordinary ones: it comes last and this file is compiled alone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace Orvane::Common
{
namespace
{
// A connection of our own: the framework keeps its display to itself. Properties set through it apply to the
// framework's windows as well, once the server knows them.
Display* OwnConnection()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

void AddState(Display* display, ::Window window, Atom state)
{
    const Atom property = XInternAtom(display, "_NET_WM_STATE", False);
    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if(XGetWindowProperty(display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &remaining,
                          &data) == Success &&
       data != nullptr)
    {
        if(type == XA_ATOM && format == 32)
            states.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
        XFree(data);
    }
    for(const Atom existing : states)
        if(existing == state)
            return;
    states.push_back(state);
    XChangeProperty(display, window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}
} // namespace

juce::Component* DialogWindowOwner::FindMainWindow(const juce::Component* dialog)
{
    auto& desktop = juce::Desktop::getInstance();
    for(int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* component = desktop.getComponent(i);
        if(component != dialog && dynamic_cast<MainWindow*>(component) != nullptr && component->getPeer() != nullptr)
            return component;
    }
    return nullptr;
}

juce::Component* DialogWindowOwner::FindOwner(const juce::Component& dialog)
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    for(int i = 0; i < modal.getNumModalComponents(); ++i)
    {
        // A window, not a pop-up menu, which goes away by itself.
        auto* component = dynamic_cast<juce::TopLevelWindow*>(modal.getModalComponent(i));
        if(component != nullptr && component != &dialog && component->isOnDesktop() && component->getPeer() != nullptr)
            return component;
    }
    return FindMainWindow(&dialog);
}

namespace
{
/** Puts a dialog back at the place and size the program gave it before it was shown, should the window manager show
    it elsewhere. The framework asks for a window's place and size several times before it maps the window; a busy
    window manager handles those requests in its own time, mixed with its framing of the window, and may show the
    dialog at an earlier size (its buttons cut off) or in the screen's corner. Gives up after a few tries, and as
    soon as a mouse button is down while the dialog moves (the user moves or sizes it, by its frame too). Deletes itself with the
    dialog or once it has given up. */
class ShownBoundsKeeper final : private juce::ComponentListener
{
public:
    static void Keep(juce::Component& dialog) { new ShownBoundsKeeper(dialog); }

private:
    explicit ShownBoundsKeeper(juce::Component& dialog) : dialog(dialog), asked(dialog.getBounds())
    {
        dialog.addComponentListener(this);
    }

    ~ShownBoundsKeeper() override { dialog.removeComponentListener(this); }

    void componentMovedOrResized(juce::Component& component, bool, bool) override
    {
        if(correcting || component.getBounds() == asked)
            return;
        // Asked of the server: a drag of the window manager's frame gives the dialog no press of its own.
        if(juce::ComponentPeer::getCurrentModifiersRealtime().isAnyMouseButtonDown() ||
           corrections >= mostCorrections)
        {
            delete this;
            return;
        }
        ++corrections;
        const juce::ScopedValueSetter<bool> inside(correcting, true);
        component.setBounds(asked);
    }

    void componentBeingDeleted(juce::Component&) override { delete this; }

    static constexpr int mostCorrections = 8;
    juce::Component& dialog;
    const juce::Rectangle<int> asked;
    int corrections = 0;
    bool correcting = false;
};

::Window WindowOf(const juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle())) : 0;
}
} // namespace

void DialogWindowOwner::Attach(juce::Component& dialog)
{
    auto* ownerComponent = FindOwner(dialog);
    if(ownerComponent == nullptr)
        return;
    Display* display = OwnConnection();
    if(display == nullptr)
        return;
    const ::Window owner = WindowOf(*ownerComponent);
    const ::Window window = WindowOf(dialog);
    if(owner == 0 || window == 0)
        return;
    if(!dialog.isVisible())
        ShownBoundsKeeper::Keep(dialog);

    // A round trip on the framework's connection (it reads the pointer): the windows it has just created exist on
    // the server before this connection names them.
    juce::Desktop::getMousePosition();

    XSetTransientForHint(display, window, owner);
    const Atom typeProperty = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialogType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, window, typeProperty, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialogType), 1);
    AddState(display, window, XInternAtom(display, "_NET_WM_STATE_MODAL", False));
    XSync(display, False);
}
} // namespace Orvane::Common
