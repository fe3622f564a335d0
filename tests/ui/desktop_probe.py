#!/usr/bin/python3
"""Acts on the window as a desktop does, for the window's tests under Xvfb.

  drop WINDOW X Y URI...    drags URIs (text/uri-list) over window WINDOW at X,Y and
                            drops them there by XDND if the window accepts them; prints
                            "accepted" or "refused"
  other-window NAME         maps a window named NAME, as another program's, and keeps it
                            until it is killed
  ping WINDOW BOUND-MS      sends the window manager's _NET_WM_PING and prints how many ms
                            the answer took, or "no answer" after BOUND-MS
  accessible [--file PATH]  reads the window over AT-SPI as a screen reader does and checks
                            it: a frame named by the application title, the gauge a named
                            progress bar with a value, the port box and its text field
                            labelled "Printer Port", the box alone focused, no object
                            without a name (the
                            picture and the bevels, which only decorate, are not read), and
                            with --file a label that shows PATH; prints what it read
  gauge-values SECONDS COMMAND...
                            runs COMMAND, then prints each value the gauge announces over
                            AT-SPI, one a line, until it announces 100 or SECONDS pass

The X parts need python3-xlib, the AT-SPI parts python3-pyatspi and a session bus with
QT_ACCESSIBILITY=1 in the window's environment. Exit status 1 with a message on failure.
"""

import subprocess
import sys
import time

from Xlib import X, display
from Xlib.protocol import event as xevent

APP_NAME = "zorvek-sender"
TITLE = "ZORVEK Sender by [Tavrik]"


def fail(message):
    sys.exit("FAIL: " + message)


# --- X11: XDND and _NET_WM_PING ---------------------------------------------------------


def send_client_message(disp, target, message_type, data):
    message = xevent.ClientMessage(window=target, client_type=message_type, data=(32, (data + [0] * 5)[:5]))
    target.send_event(message)
    disp.flush()


def next_client_message(disp, types, bound):
    """The next client message of one of types, or None once bound seconds have passed.
    Requests for the dragged data are answered meanwhile."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        while disp.pending_events():
            event = disp.next_event()
            if event.type == X.ClientMessage and event.client_type in types:
                return event
            if event.type == X.SelectionRequest:
                yield_selection(disp, event)
        time.sleep(0.005)
    return None


PENDING_URIS = b""


def yield_selection(disp, request):
    uri_list = disp.intern_atom("text/uri-list")
    prop = request.property or request.target
    if request.target == uri_list:
        request.requestor.change_property(prop, uri_list, 8, PENDING_URIS)
    else:
        prop = X.NONE
    reply = xevent.SelectionNotify(
        time=request.time,
        requestor=request.requestor,
        selection=request.selection,
        target=request.target,
        property=prop,
    )
    request.requestor.send_event(reply)
    disp.flush()


def drop(window_id, x, y, uris):
    global PENDING_URIS
    disp = display.Display()
    atom = disp.intern_atom
    target = disp.create_resource_object("window", window_id)
    if not target.get_full_property(atom("XdndAware"), X.AnyPropertyType):
        fail("the window does not take drops (no XdndAware)")
    root = disp.screen().root
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    PENDING_URIS = b"".join(uri.encode() + b"\r\n" for uri in uris)
    source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)
    origin = target.translate_coords(root, 0, 0)
    at_x, at_y = -origin.x + x, -origin.y + y

    send_client_message(disp, target, atom("XdndEnter"), [source.id, 5 << 24, atom("text/uri-list")])
    send_client_message(
        disp, target, atom("XdndPosition"), [source.id, 0, at_x << 16 | at_y, X.CurrentTime, atom("XdndActionCopy")]
    )
    status = next_client_message(disp, [atom("XdndStatus")], 5)
    if status is None:
        fail("the window did not answer the drag (no XdndStatus)")
    accepted = status.data[1][1] & 1 == 1
    if not accepted:
        send_client_message(disp, target, atom("XdndLeave"), [source.id])
        print("refused")
        return
    send_client_message(disp, target, atom("XdndDrop"), [source.id, 0, X.CurrentTime])
    if next_client_message(disp, [atom("XdndFinished")], 5) is None:
        fail("the window did not finish the drop (no XdndFinished)")
    print("accepted")


def ping(window_id, bound_ms):
    disp = display.Display()
    atom = disp.intern_atom
    target = disp.create_resource_object("window", window_id)
    root = disp.screen().root
    # The answer goes to the root window, where the X server hands it to the window
    # manager, the one client that may redirect what happens there: the probe stands in
    # for one, so none may run.
    root.change_attributes(event_mask=X.SubstructureRedirectMask)
    stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF
    start = time.monotonic()
    send_client_message(disp, target, atom("WM_PROTOCOLS"), [atom("_NET_WM_PING"), stamp, window_id])
    end = start + bound_ms / 1000
    while time.monotonic() < end:
        answer = next_client_message(disp, [atom("WM_PROTOCOLS")], end - time.monotonic())
        if answer is None:
            break
        if answer.data[1][0] == atom("_NET_WM_PING") and answer.data[1][1] == stamp:
            print(round((time.monotonic() - start) * 1000))
            return
    print("no answer")


def other_window(name):
    disp = display.Display()
    screen = disp.screen()
    window = screen.root.create_window(
        0, 0, 200, 100, 0, screen.root_depth, X.InputOutput, X.CopyFromParent, background_pixel=screen.white_pixel
    )
    window.set_wm_name(name)
    window.map()
    disp.sync()
    while True:
        disp.next_event()


# --- AT-SPI -------------------------------------------------------------------------------


def find_application(bound=20):
    import pyatspi

    end = time.monotonic() + bound
    while time.monotonic() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP_NAME:
                return app
        time.sleep(0.2)
    fail("no application named %s over AT-SPI" % APP_NAME)


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def one_by_role(parent, role_name):
    found = [node for node in descendants(parent) if node.getRoleName() == role_name]
    if len(found) != 1:
        fail("%d nodes of role %s, not one" % (len(found), role_name))
    return found[0]


def labels_of(node):
    import pyatspi

    return [
        relation.getTarget(index).name
        for relation in node.getRelationSet()
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
        for index in range(relation.getNTargets())
    ]


def accessible(file):
    import pyatspi

    app = find_application()
    frames = [node for node in app if node is not None]
    if [(node.getRoleName(), node.name) for node in frames] != [("frame", TITLE)]:
        fail("the window reads as %s" % [(node.getRoleName(), node.name) for node in frames])
    print("window: frame %r" % frames[0].name)
    gauge = one_by_role(app, "progress bar")
    value = gauge.queryValue()
    print(
        "gauge: progress bar %r, value %g of %g to %g"
        % (gauge.name, value.currentValue, value.minimumValue, value.maximumValue)
    )
    if not gauge.name or (value.minimumValue, value.maximumValue) != (0, 100):
        fail("the gauge has no name or not the range 0 to 100")
    box = one_by_role(app, "combo box")
    field = one_by_role(box, "text")
    for name, node in (("port box", box), ("its text field", field)):
        print("%s: %r labelled by %s" % (name, node.name, labels_of(node)))
        if labels_of(node) != ["Printer Port"]:
            fail("the %s is not labelled by Printer Port" % name)
    if field.name != "Printer Port":
        fail("the port box's text field is not named Printer Port")
    focused = [node.getRoleName() for node in descendants(app) if node.getState().contains(pyatspi.STATE_FOCUSED)]
    print("focused: %s" % focused)
    if focused != ["combo box"]:
        fail("not the port box alone is focused")
    unnamed = [node.getRoleName() for node in descendants(app) if not node.name]
    if unnamed:
        fail("objects with no name: %s" % unnamed)
    if file is not None:
        shown = [node.name for node in descendants(app) if node.getRoleName() == "label"]
        if file not in shown:
            fail("no label shows %s: %s" % (file, shown))
        print("a label shows %s" % file)


def gauge_values(bound, command):
    import pyatspi
    from gi.repository import GLib

    gauge = one_by_role(find_application(), "progress bar")
    values = []

    def heard(event):
        if event.source == gauge:
            values.append(round(gauge.queryValue().currentValue))
            print(values[-1], flush=True)
            if values[-1] == 100:
                pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-value")
    GLib.timeout_add(int(bound * 1000), pyatspi.Registry.stop)
    GLib.idle_add(lambda: subprocess.run(command, check=True) and False)
    pyatspi.Registry.start()
    if not values:
        fail("the gauge announced no value")


def main(argv):
    if len(argv) >= 4 and argv[0] == "drop":
        drop(int(argv[1], 0), int(argv[2]), int(argv[3]), argv[4:])
    elif len(argv) == 2 and argv[0] == "other-window":
        other_window(argv[1])
    elif len(argv) == 3 and argv[0] == "ping":
        ping(int(argv[1], 0), int(argv[2]))
    elif argv[:1] == ["accessible"]:
        accessible(argv[2] if argv[1:2] == ["--file"] else None)
    elif len(argv) >= 3 and argv[0] == "gauge-values":
        gauge_values(float(argv[1]), argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
