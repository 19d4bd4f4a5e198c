/*
 * Qel Vantrel in Shotcut's filter list, under Video: the frei0r module
 * qelvantrel. The keyframes panel takes every number as MLT stores it, the
 * module's 0..1 (its curves and the values a dragged keyframe takes stay in
 * that range). Shotcut 22.12's keyframe parameters have no scale, only a unit
 * shown after the value: a number whose own range is not 0..1 gives the
 * factor there, so a keyframe of Cycle reads "0.1 × 3" and one of BPM
 * "0.12 × 1000 BPM", as the filter panel's 0.30 and 120 BPM.
 */

import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('Qel Vantrel')
    keywords: qsTr('poster glow glitter person debris vj ffgl', 'search keywords for the Qel Vantrel video filter') + ' qel vantrel'
    mlt_service: 'frei0r.qelvantrel'
    objectName: 'qelvantrel'
    isAudio: false
    qml: 'ui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['Hue', 'Bg Hue', 'Cycle', 'Glitter', 'Lines', 'Keep', 'Background', 'Volume 3D', 'Mix', 'Motion', 'Motion Sens', 'Motion Decay', 'Studio 3D', 'Debris', 'Collide', 'Ground', 'Edge Smooth', 'Inertia', 'Luma Key', 'BPM']
        parameters: [
            Parameter {
                name: qsTr('Hue')
                property: 'Hue'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Bg Hue')
                property: 'Bg Hue'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Cycle')
                property: 'Cycle'
                isCurve: true
                minimum: 0
                maximum: 1
                units: ' × 3'
            },
            Parameter {
                name: qsTr('Glitter')
                property: 'Glitter'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Lines')
                property: 'Lines'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Keep')
                property: 'Keep'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Background')
                property: 'Background'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Volume 3D')
                property: 'Volume 3D'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Mix')
                property: 'Mix'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Motion')
                property: 'Motion'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Motion Sens')
                property: 'Motion Sens'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Motion Decay')
                property: 'Motion Decay'
                isCurve: true
                minimum: 0
                maximum: 1
                units: ' × 0.99'
            },
            Parameter {
                name: qsTr('Studio 3D')
                property: 'Studio 3D'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Debris')
                property: 'Debris'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Collide')
                property: 'Collide'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Ground')
                property: 'Ground'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Edge Smooth')
                property: 'Edge Smooth'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Inertia')
                property: 'Inertia'
                isCurve: true
                minimum: 0
                maximum: 1
                units: ' × 2'
            },
            Parameter {
                name: qsTr('Luma Key')
                property: 'Luma Key'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('BPM')
                property: 'BPM'
                isCurve: true
                minimum: 0
                maximum: 1
                units: ' × 1000 BPM'
            }
        ]
    }
}
