// jsb.saveImageData writes PNG and JPEG files; jsb.loadImage reads them back
// (JPEG arrives as RGBA), and a data URL of the PNG gives the same pixels.
var files = jsb.FileUtils.getInstance();
var dir = files.getWritablePath();

var W = 3, H = 2;
var pixels = new Uint8Array(W * H * 4);
for (var i = 0; i < pixels.length; i += 4) {
    pixels[i] = i * 10; pixels[i + 1] = 255 - i * 10; pixels[i + 2] = 128; pixels[i + 3] = 255;
}

checkEqual(jsb.saveImageData(pixels, W, H, dir + 'a.png'), true, 'PNG saved');
checkEqual(jsb.saveImageData(pixels, W, H, dir + 'a.jpg'), true, 'JPEG saved');
checkEqual(jsb.saveImageData(pixels.subarray(1), W, H, dir + 'short.png'), false, 'short array refused');
checkEqual(files.isFileExist(dir + 'short.png'), false, 'nothing written for a short array');

function base64(bytes) {
    var abc = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/', out = '';
    for (var i = 0; i < bytes.length; i += 3) {
        var n = (bytes[i] << 16) | ((bytes[i + 1] || 0) << 8) | (bytes[i + 2] || 0);
        out += abc[n >> 18] + abc[(n >> 12) & 63] +
            (i + 1 < bytes.length ? abc[(n >> 6) & 63] : '=') + (i + 2 < bytes.length ? abc[n & 63] : '=');
    }
    return out;
}

function same(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (var i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
}

var pending = 3;
function done() { if (--pending === 0) finishTests(); }

jsb.loadImage(dir + 'a.jpg', function (info) {
    checkEqual([info.width, info.height, info.bpp, info.hasAlpha, info.glFormat, info.glInternalFormat],
               [W, H, 32, true, 0x1908, 0x1908], 'JPEG arrives as RGBA');
    checkEqual(info.data.length, W * H * 4, 'JPEG data is width x height x 4');
    var opaque = true;
    for (var i = 3; i < info.data.length; i += 4) opaque = opaque && info.data[i] === 255;
    check(opaque, 'every fourth byte of the JPEG is 255');
    done();
});

jsb.loadImage(dir + 'a.png', function (fromFile) {
    check(same(fromFile.data, pixels), 'PNG gives back the saved pixels');
    check(!('mipmaps' in fromFile), 'no mipmaps listed');
    var bytes = new Uint8Array(files.getDataFromFile(dir + 'a.png'));
    jsb.loadImage('data:image/png;base64,' + base64(bytes), function (fromUrl) {
        check(same(fromUrl.data, fromFile.data), 'data URL equals the file');
        checkEqual([fromUrl.width, fromUrl.height], [W, H], 'data URL size');
        done();
    });
});

var empty = 'not called';
jsb.loadImage('', function () { empty = arguments.length; });
checkEqual(empty, 0, 'empty path answers at once');
done();
