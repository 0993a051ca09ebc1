// Sound fixtures for the audio script tests, written at test time:
// writeToneWav(path, seconds, rate) writes a mono 16-bit WAV of a 440 Hz tone
// through the file service and answers whether it was written.
(function (g) {
    g.writeToneWav = function (path, seconds, rate) {
        var frames = Math.round(seconds * rate);
        var bytes = new Uint8Array(44 + frames * 2), view = new DataView(bytes.buffer);
        function text(at, s) { for (var i = 0; i < s.length; i++) bytes[at + i] = s.charCodeAt(i); }
        text(0, 'RIFF'); view.setUint32(4, 36 + frames * 2, true); text(8, 'WAVEfmt ');
        view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
        view.setUint32(24, rate, true); view.setUint32(28, rate * 2, true);
        view.setUint16(32, 2, true); view.setUint16(34, 16, true);
        text(36, 'data'); view.setUint32(40, frames * 2, true);
        for (var f = 0; f < frames; f++)
            view.setInt16(44 + f * 2, Math.round(12000 * Math.sin(2 * Math.PI * 440 * f / rate)), true);
        return jsb.FileUtils.getInstance().writeDataToFile(bytes, path);
    };
})(this);
