// The FLV player of the example pages: plays the FLV named by its flashvars (flv, width, height,
// startimage) or, when those are missing, by the XML settings file named by "config". Shows the
// start picture until the video plays; a click pauses and resumes.
import flash.Lib;
import flash.display.Loader;
import flash.display.Sprite;
import flash.display.StageAlign;
import flash.display.StageScaleMode;
import flash.events.Event;
import flash.events.MouseEvent;
import flash.events.NetStatusEvent;
import flash.media.Video;
import flash.net.NetConnection;
import flash.net.NetStream;
import flash.net.URLLoader;
import flash.net.URLRequest;

class Player {
    static function main() {
        new Player();
    }

    var stream:NetStream;
    var video:Video;
    var poster:Loader;
    var screen:Sprite;

    function new() {
        var stage = Lib.current.stage;
        stage.scaleMode = StageScaleMode.NO_SCALE;
        stage.align = StageAlign.TOP_LEFT;
        screen = new Sprite();
        Lib.current.addChild(screen);
        var settings = new Map<String, String>();
        var params:Dynamic = Lib.current.loaderInfo.parameters;
        for (name in Reflect.fields(params))
            settings.set(name, Std.string(Reflect.field(params, name)));
        if (settings.exists("flv") || !settings.exists("config")) {
            start(settings);
            return;
        }
        // The page named only the settings file: read it, flashvars still win.
        var loader = new URLLoader();
        loader.addEventListener(Event.COMPLETE, function(_) {
            try {
                var xml = Xml.parse(Std.string(loader.data));
                for (param in xml.firstElement().elementsNamed("param")) {
                    var name = param.get("name");
                    if (name != null && !settings.exists(name)) settings.set(name, param.get("value"));
                }
            } catch (e:Dynamic) {}
            start(settings);
        });
        loader.load(new URLRequest(settings.get("config")));
    }

    static function size(settings:Map<String, String>, name:String, fallback:Int):Int {
        var value = settings.exists(name) ? Std.parseInt(settings.get(name)) : null;
        return value != null && value > 0 ? value : fallback;
    }

    function start(settings:Map<String, String>) {
        var stage = Lib.current.stage;
        var width = size(settings, "width", stage.stageWidth);
        var height = size(settings, "height", stage.stageHeight);
        // A clickable background the size of the movie.
        screen.graphics.beginFill(0x000000);
        screen.graphics.drawRect(0, 0, width, height);
        screen.graphics.endFill();

        video = new Video(width, height);
        video.smoothing = true;
        screen.addChild(video);

        var image = settings.exists("startimage") ? settings.get("startimage") : "start_frame.jpg";
        poster = new Loader();
        poster.contentLoaderInfo.addEventListener(Event.COMPLETE, function(_) {
            poster.width = width;
            poster.height = height;
        });
        poster.load(new URLRequest(image));
        screen.addChild(poster);

        if (!settings.exists("flv")) return;
        var connection = new NetConnection();
        connection.connect(null);
        stream = new NetStream(connection);
        stream.client = {onMetaData: function(data:Dynamic) {}, onCuePoint: function(data:Dynamic) {}};
        stream.addEventListener(NetStatusEvent.NET_STATUS, function(event:NetStatusEvent) {
            if (event.info.code == "NetStream.Play.Start") poster.visible = false;
        });
        video.attachNetStream(stream);
        stream.play(settings.get("flv"));
        var paused = false;
        screen.buttonMode = true;
        stage.addEventListener(MouseEvent.MOUSE_DOWN, function(_) {
            poster.visible = false;
            paused = !paused;
            if (paused) stream.pause() else stream.resume();
        });
        // Some players never tell the start: the first decoded picture hides the poster too.
        screen.addEventListener(Event.ENTER_FRAME, function(_) {
            if (stream.time > 0) poster.visible = false;
        });
    }
}
