// Loads Shotcut's form of the effect (ui.qml) with Shotcut's own controls
// and the stand-ins run_form.py sets for the objects Shotcut's C++ side gives
// every form (filter, producer, metadata, application, parameters, keyframes:
// context properties, so a name the form declares itself hides them from the
// controls inside it, as it does in Shotcut). Then it checks the form as a
// user sees it: a new filter gets every control's default, each control shows
// its value in the effect's units and has its tooltip, moving a slider or
// picking an option sends the module's value, and the stopwatch of every
// number opens the keyframes panel and makes keyframes where the play head is.
// Exit status 0 when every check holds; the failures are printed.
import QtQuick 2.12
import QtQuick.Window 2.12
Window {
    width: 600; height: 1000
    visible: true
    property int failures: 0

    function fail(text) { console.log("FAILED:", text); failures++ }
    function near(a, b) { return Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(b)) }
    // Shotcut's slider holds what its spin box shows (c.decimals): the value
    // sent is within one of its steps of what the user chose.
    function nearStep(c, a, b) { return Math.abs(a - b) <= Math.pow(10, -c.decimals) / (c.maximum - c.minimum) }

    Loader {
        id: loader
        source: "ui.qml"
        onStatusChanged: if (status === Loader.Error) { console.log("FAILED: ui.qml does not load"); Qt.exit(1) }
        // After the form is complete, in the event loop (where Qt.exit takes effect).
        onLoaded: checks.start()
    }

    // A HoverTip's text among an item's descendants, or "".
    function tipOf(item) {
        for (var i = 0; i < item.children.length; i++) {
            var child = item.children[i];
            if (child.text !== undefined && child.metrics !== undefined) return child.text;
            var below = tipOf(child);
            if (below !== "") return below;
        }
        return "";
    }

    Timer {
        id: checks
        interval: 1
        onTriggered: {
            var item = loader.item;
            var controls = item.controls;
            var rows = [];
            var col = item.children[0];
            for (var i = 0; i < col.children.length; i++)
                if (col.children[i].rowSlider !== undefined) rows.push(col.children[i]);
            if (rows.length !== controls.length)
                fail(rows.length + " rows for " + controls.length + " controls");
            for (var j = 0; j < Math.min(rows.length, controls.length); j++) {
                var c = controls[j], r = rows[j];
                var sent = filter.value(c.property);
                var button = r.rowKeyframesButton;
                var tip = tipOf(r.children[0]);  // the label's
                if (!c.tip || tip !== c.tip) fail(c.property + ": tooltip '" + tip + "', not '" + c.tip + "'");
                if (c.options === undefined) {
                    if (!near(Number(sent), c.value)) fail(c.property + ": a new filter gets " + sent + ", not " + c.value);
                    var shown = c.minimum + c.value * (c.maximum - c.minimum);
                    if (!r.rowSlider.visible || r.rowCombo.visible) fail(c.property + ": not a slider");
                    if (!near(r.rowSlider.value, shown)) fail(c.property + ": the slider shows " + r.rowSlider.value + ", not " + shown);
                    if (r.rowSlider.minimumValue !== c.minimum || r.rowSlider.maximumValue !== c.maximum) fail(c.property + ": slider range");
                    // The user sets three quarters of the range.
                    r.rowSlider.value = c.minimum + 0.75 * (c.maximum - c.minimum);
                    if (!nearStep(c, Number(filter.value(c.property)), 0.75)) fail(c.property + ": moving the slider sends " + filter.value(c.property) + ", not 0.75");

                    // The stopwatch at frame 20, as a click does (a checkable
                    // button is checked before `clicked`): the keyframes panel
                    // opens and a keyframe of the slider's value is made there.
                    producer.position = 20;
                    var opened = keyframes.shown;
                    if (!button.enabled || button.opacity !== 1) fail(c.property + ": no stopwatch");
                    button.checked = true;
                    button.clicked();
                    if (keyframes.shown !== opened + 1) fail(c.property + ": the stopwatch does not open the keyframes panel");
                    if (filter.keyframeCount(c.property) !== 1 || !nearStep(c, Number(filter.keyAt(c.property, 20)), 0.75))
                        fail(c.property + ": the stopwatch makes " + filter.keyframeCount(c.property) + " keyframes" + ", not a keyframe of 0.75 at 20");
                    // Another value at frame 60: a second keyframe.
                    producer.position = 60;
                    r.rowSlider.value = c.minimum + 0.25 * (c.maximum - c.minimum);
                    if (filter.keyframeCount(c.property) !== 2 || !nearStep(c, Number(filter.keyAt(c.property, 60)), 0.25))
                        fail(c.property + ": a value at frame 60 makes " + filter.keyframeCount(c.property) + " keyframes" + ", not a second keyframe of 0.25");
                    producer.position = 0;
                } else {
                    if (sent !== c.value) fail(c.property + ": a new filter gets " + sent + ", not " + c.value);
                    if (!r.rowCombo.visible || r.rowSlider.visible) fail(c.property + ": not a drop-down");
                    if (r.rowCombo.count !== c.options.length || r.rowCombo.currentText !== c.value) fail(c.property + ": the drop-down shows " + r.rowCombo.currentText + " of " + r.rowCombo.count);
                    if (button.enabled || button.opacity !== 0) fail(c.property + ": a stopwatch on an option");
                    // The user picks the last option.
                    var last = c.options.length - 1;
                    r.rowCombo.currentIndex = last;
                    r.rowCombo.activated(last);
                    if (filter.value(c.property) !== c.options[last]) fail(c.property + ": picking " + c.options[last] + " sends " + filter.value(c.property));
                }
            }
            console.log(failures ? failures + " failure(s)" : "OK: " + rows.length + " controls, " + keyframes.shown + " stopwatches");
            Qt.exit(failures ? 1 : 0);
        }
    }
}
