// Loads Shotcut's form of the effect (ui.qml) against stand-ins for Shotcut's
// controls (Shotcut/Controls) and for the filter and producer Shotcut gives a
// form, then checks it as a user would see it: a new filter gets every
// control's default, each control shows its value in the effect's units, and
// moving a slider or picking an option sends the module's value.
// Run from a folder holding ui.qml beside this file (check_shotcut_ui.sh).
// Exit status 0 when every check holds; the failures are printed.
import QtQuick 2.12
Item {
    width: 500; height: 1000
    property int failures: 0

    QtObject {
        id: filter
        property bool isNew: true
        property int animateIn: 0
        property int animateOut: 0
        property int duration: 100
        property var values: ({})
        signal changed()
        signal inChanged()
        signal outChanged()
        signal propertyChanged(string name)
        function set(name, value, position) { values[name] = value }
        function get(name) { return values[name] === undefined ? "" : String(values[name]) }
        function getDouble(name, position) { return Number(values[name]) }
        function keyframeCount(name) { return 0 }
        function savePreset(p) {}
        function resetProperty(n) { delete values[n] }
        function clearSimpleAnimation(n) {}
        function fail(text) { console.log("FAILED:", text); failures++ }
    }
    QtObject { id: producer; property int position: 0 }

    function near(a, b) { return Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(b)) }

    Loader {
        id: loader
        source: "ui.qml"
        onStatusChanged: if (status === Loader.Error) { console.log("FAILED: ui.qml does not load"); Qt.exit(1) }
        // After the form is complete, in the event loop (where Qt.exit takes effect).
        onLoaded: checks.start()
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
                if (col.children[i].slider !== undefined) rows.push(col.children[i]);
            if (rows.length !== controls.length)
                filter.fail(rows.length + " rows for " + controls.length + " controls");
            for (var j = 0; j < Math.min(rows.length, controls.length); j++) {
                var c = controls[j], r = rows[j];
                var sent = filter.values[c.property];
                if (c.options === undefined) {
                    if (!near(Number(sent), c.value)) filter.fail(c.property + ": a new filter gets " + sent + ", not " + c.value);
                    var shown = c.minimum + c.value * (c.maximum - c.minimum);
                    if (!r.slider.visible || r.combo.visible) filter.fail(c.property + ": not a slider");
                    if (!near(r.slider.value, shown)) filter.fail(c.property + ": the slider shows " + r.slider.value + ", not " + shown);
                    if (r.slider.minimumValue !== c.minimum || r.slider.maximumValue !== c.maximum) filter.fail(c.property + ": slider range");
                    // The user sets three quarters of the range.
                    r.slider.value = c.minimum + 0.75 * (c.maximum - c.minimum);
                    if (!near(Number(filter.values[c.property]), 0.75)) filter.fail(c.property + ": moving the slider sends " + filter.values[c.property] + ", not 0.75");
                } else {
                    if (sent !== c.value) filter.fail(c.property + ": a new filter gets " + sent + ", not " + c.value);
                    if (!r.combo.visible || r.slider.visible) filter.fail(c.property + ": not a drop-down");
                    if (r.combo.count !== c.options.length || r.combo.currentText !== c.value) filter.fail(c.property + ": the drop-down shows " + r.combo.currentText + " of " + r.combo.count);
                    // The user picks the last option.
                    var last = c.options.length - 1;
                    r.combo.currentIndex = last;
                    r.combo.activated(last);
                    if (filter.values[c.property] !== c.options[last]) filter.fail(c.property + ": picking " + c.options[last] + " sends " + filter.values[c.property]);
                }
            }
            console.log(failures ? failures + " failure(s)" : "OK: " + rows.length + " controls");
            Qt.exit(failures ? 1 : 0);
        }
    }
}
