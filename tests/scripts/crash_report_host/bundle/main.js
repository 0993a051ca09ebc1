// A frame function that throws the same error at every frame, 300 times,
// and another error once; then it says so and throws no more. The driver
// reads what the offline crash-report service kept.
var thrown = 0, said = false;
function drawFrame() {
    throw new Error('crash host: frame error');
}
this.gameTick = function () {
    if (thrown === 150) {
        thrown++;
        throw new Error('crash host: other error');
    }
    if (thrown < 301) {
        thrown++;
        drawFrame();
    }
    if (!said) {
        said = true;
        console.log('crash host: thrown 300');
    }
};
