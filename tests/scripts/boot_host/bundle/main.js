// Echoes what reaches the scripts from the host's control commands, so the
// driver can check that each command arrived: touches (with the pixel
// position the GL view makes of the points), and the moves to the
// background and back.
var ticks = 0, touchesThisTick = 0;
this.gameTick = function () {
    if (++ticks === 1)
        console.log('host test: first tick');
    // How many touch commands reached the scripts since the last frame.
    if (touchesThisTick > 0)
        console.log('host test: touch events in a frame ' + touchesThisTick);
    touchesThisTick = 0;
};
jsb.onTouchStart = function (touches) {
    touchesThisTick++;
    var t = touches[0];
    console.log('host test: touch start ' + touches.length + ' ' + t.identifier + ' ' + t.clientX + ',' + t.clientY);
};
jsb.onTouchMove = function (touches) {
    console.log('host test: touch move ' + touches.length + ' ' + touches[0].identifier);
};
jsb.onTouchEnd = function (touches) {
    touchesThisTick++;
    console.log('host test: touch end ' + touches.length + ' ' + touches[0].identifier);
};
jsb.onHide = function () { console.log('host test: onHide'); };
jsb.onShow = function () { console.log('host test: onShow'); };
