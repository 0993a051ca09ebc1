// Fifty restarts of the scripts with DragonBones armatures alive: displays
// built through the process-wide factory, playing and listening, with their
// slots, bones, transforms, events and data held by the script. Each
// clean-up must give every runtime object back (its lines report what is
// left: nothing, see expect.txt and expect-not.txt), and every new context
// gets a working namespace and factory again. The host runs at 240 frames
// per second to keep the test short.
var fu = jsb.FileUtils.getInstance();
var countPath = fu.getWritablePath() + 'boots.txt';
var boot = (parseInt(fu.getStringFromFile(countPath), 10) || 0) + 1;
fu.writeStringToFile(String(boot), countPath);

var skeleton = JSON.stringify({
    name: 'mini', version: '5.5', frameRate: 24,
    armature: [{
        type: 'Armature', name: 'mini', frameRate: 24,
        bone: [{name: 'root'}, {name: 'arm', parent: 'root'}],
        slot: [{name: 'a', parent: 'root'}, {name: 'b', parent: 'arm'}, {name: 'c', parent: 'arm'}],
        skin: [{slot: [{name: 'a', display: [{name: 'img'}]}, {name: 'b', display: [{name: 'img'}]},
                       {name: 'c', display: [{name: 'img'}]}]}],
        animation: [
            {name: 'run', duration: 4, playTimes: 0,
             frame: [{duration: 2, events: [{name: 'step'}]}, {duration: 2}],
             bone: [{name: 'arm', rotateFrame: [{duration: 4, tweenEasing: 0, rotate: 0}, {duration: 0, rotate: 90}]}]},
            {name: 'idle', duration: 2}
        ]
    }]
});
var atlasText = JSON.stringify({name: 'mini', imagePath: 'mini.png', width: 16, height: 16,
                                SubTexture: [{name: 'img', x: 0, y: 0, width: 8, height: 8}]});

var factory = dragonBones.EngineFactory.getInstance();
var data = factory.parseDragonBonesData(skeleton);
var texture = new middleware.Texture2D();
var atlas = factory.parseTextureAtlasData(atlasText, texture);
checkEqual(data instanceof dragonBones.DragonBonesData, true, 'data parsed');
checkEqual(atlas instanceof dragonBones.EngineTextureAtlasData, true, 'atlas of the integration');
var events = [];
var kept = [];
for (var i = 0; i < 3; i++) {
    var display = factory.buildArmatureDisplay('mini');
    display.addDBEventListener('frameEvent', function () {});
    display.setDBEventCallback(function (e) { events.push(e); });
    var armature = display.armature();
    armature.getAnimation().play('run');
    kept.push(display, armature, armature.getSlots(), armature.getBones(), armature.getBone('arm').getGlobal(),
              armature.getArmatureData().animations);
}
var adata = kept[1].getArmatureData();
checkEqual(Object.keys(adata.animations).sort().join(), 'idle,run', 'animation map');
checkEqual(kept[2].length, 3, 'three slots');
checkEqual(kept[2][0] instanceof dragonBones.EngineSlot, true, 'slots of the integration');

var ticks = 0, finished = false;
this.gameTick = function () {
    if (finished)
        return;
    middleware.MiddlewareManager.getInstance().update(0.1);
    if (++ticks < 3)
        return;
    finished = true;
    checkEqual(events.length > 0, true, 'frame events reached the callback');
    if (boot < 51) {
        __restartVM();
        return;
    }
    finishTests();
};
